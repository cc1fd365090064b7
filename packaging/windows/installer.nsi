; The Windows installer of Tavrin Local Agent. It installs for the current user only, with no
; administrator rights: the program goes to %LOCALAPPDATA%\Programs\Tavrin Agent, its entries to the
; user's registry (HKCU). scripts/package-windows builds it with makensis and these defines:
;   VERSION       the project's version, e.g. 2.1.0
;   PROGRAM       the desktop program to install (a path on the build machine): the Start menu
;                 entry and the start at log-in run it
;   PROGRAM_NAME  its file name once installed
;   HEADLESS      the headless program, installed beside it as tavrin-agent.exe for consoles
;   LICENSES      the folder of licence texts that go along
;   README        the README
;   OUTFILE       the installer to write
;
; Command line: /S installs silently. /StartAtLogin starts the program at log-in (the user's Run
; key); a silent install leaves that off otherwise. The components page offers it ticked on a first
; install, and as the installed copy has it on a later one. /D=FOLDER, last, sets the folder.
;
; The uninstaller removes everything the installer added, and only that: the user's settings
; (%APPDATA%\Tavrin Agent\agent.conf) and logs stay. While the program runs, neither changes
; anything; silent, both exit with code 2.

; 64-bit Windows, and 64-bit wine, run the 64-bit stub; wine64 cannot run the default 32-bit one.
Target amd64-unicode

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include Sections.nsh

!define PRODUCT "Tavrin Local Agent"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavrin Agent"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "Tavrin Agent"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
!define HEADLESS_NAME "tavrin-agent.exe"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\Tavrin Agent"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
SetCompressor /SOLID lzma
ManifestDPIAware true
ShowInstDetails show
ShowUninstDetails show
BrandingText "${PRODUCT} ${VERSION}"

!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM_NAME}"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "Copyright 2026 Tavrin"

; Removes the installed programs, if any. Windows keeps a running program's file, which a copy
; would then silently fail to replace: while either runs (its file cannot be opened for writing),
; the user quits it and retries, or everything stops here, before anything changed (a silent run
; stops, with exit code 2).
!macro RemoveProgramsOrStop
  retry_removal:
    ClearErrors
    ${If} ${FileExists} "$INSTDIR\${PROGRAM_NAME}"
      FileOpen $0 "$INSTDIR\${PROGRAM_NAME}" a
      FileClose $0
    ${EndIf}
    ${If} ${FileExists} "$INSTDIR\${HEADLESS_NAME}"
      FileOpen $0 "$INSTDIR\${HEADLESS_NAME}" a
      FileClose $0
    ${EndIf}
    IfErrors 0 programs_free
    MessageBox MB_RETRYCANCEL|MB_ICONSTOP "${PRODUCT} is running. Quit it, then choose Retry." /SD IDCANCEL IDRETRY retry_removal
    Abort
  programs_free:
    Delete "$INSTDIR\${PROGRAM_NAME}"
    Delete "$INSTDIR\${HEADLESS_NAME}"
!macroend

Section "${PRODUCT}" SectionProgram
  SectionIn RO
  !insertmacro RemoveProgramsOrStop
  SetOutPath "$INSTDIR"
  File "/oname=${PROGRAM_NAME}" "${PROGRAM}"
  File "/oname=${HEADLESS_NAME}" "${HEADLESS}"
  File "/oname=README.md" "${README}"
  SetOutPath "$INSTDIR\licenses"
  File /r "${LICENSES}/*"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\${PROGRAM_NAME}"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Tavrin"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section /o "Start at log-in" SectionStartAtLogin
  WriteRegStr HKCU "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\${PROGRAM_NAME}"'
SectionEnd

; A reinstall without the option takes back what an earlier one set.
Section "-StartAtLoginOff"
  ${IfNot} ${SectionIsSelected} ${SectionStartAtLogin}
    DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${EndIf}
SectionEnd

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/StartAtLogin" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SectionStartAtLogin}
    Return
  ${EndIf}
  ; A later install offers what the installed copy has; a first one offers it on, unless silent.
  ReadRegStr $1 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $1 != ""
    ReadRegStr $2 HKCU "${RUN_KEY}" "${RUN_VALUE}"
    ${If} $2 != ""
      !insertmacro SelectSection ${SectionStartAtLogin}
    ${EndIf}
  ${ElseIfNot} ${Silent}
    !insertmacro SelectSection ${SectionStartAtLogin}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  !insertmacro RemoveProgramsOrStop
  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  Delete "${SHORTCUT}"
  Delete "$INSTDIR\README.md"
  RMDir /r "$INSTDIR\licenses"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
