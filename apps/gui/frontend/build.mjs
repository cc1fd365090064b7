// Builds the page into <out>: the bundled script under assets/, the page files and the font.
// Usage: node build.mjs <out dir> <node_modules dir>
import { copyFile, mkdir } from "node:fs/promises";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const [outDir, modulesDir] = process.argv.slice(2);
if (!outDir || !modulesDir) {
  console.error("usage: node build.mjs <out dir> <node_modules dir>");
  process.exit(2);
}

// The packages live in the build tree, not beside this script, so esbuild is loaded from there.
const { build } = createRequire(path.join(path.resolve(modulesDir), "noop.js"))("esbuild");

await mkdir(path.join(outDir, "assets"), { recursive: true });
await build({
  entryPoints: [path.join(here, "src", "console.js")],
  outfile: path.join(outDir, "assets", "console.js"),
  bundle: true,
  format: "esm",
  minify: true,
  target: "es2020",
  nodePaths: [modulesDir],
  legalComments: "none",
  logLevel: "warning",
});
await Promise.all([
  copyFile(path.join(here, "index.html"), path.join(outDir, "index.html")),
  copyFile(path.join(here, "style.css"), path.join(outDir, "style.css")),
  copyFile(path.join(here, "public", "icon.png"), path.join(outDir, "icon.png")),
  copyFile(
    path.join(modulesDir, "@expo-google-fonts", "inter", "500Medium", "Inter_500Medium.ttf"),
    path.join(outDir, "Inter-Medium.ttf"),
  ),
]);
