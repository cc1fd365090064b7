#pragma once
#include <string>

namespace tavrin::models {

// A job's identity as the agent's HTTP API received it. JSON names "jobId" and "token";
// never read or written as JSON.
struct ClientReq {
  std::string JobID;
  std::string Token;
};

}  // namespace tavrin::models
