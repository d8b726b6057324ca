#pragma once
// The token credential of the developer sign-in: access tokens for the Cosmos DB
// data plane from the Azure command-line tool (`az`), or else from the Azure
// developer CLI (`azd`).
//
// Tokens are kept per scope, for the whole process, until five minutes before
// they expire. A token is a secret: it goes into the authorization header of a
// request and nowhere else (no log line, no error text).
#include <chrono>
#include <expected>
#include <string>

#include "rt/task.hpp"

namespace services::cosmos {

class DeveloperCredential {
 public:
  // Fails when neither tool is on the search path.
  static std::expected<DeveloperCredential, std::string> create();

  // A token for `scope` ("https://acct.documents.azure.com/.default"), from the
  // cache or from the tools. The error text tells what each tool said.
  rt::Task<std::expected<std::string, std::string>> token(std::string scope) const;

  // Forgets every cached token (tests).
  static void clear_cache();

  // A tool that has not answered by then is stopped, with the processes it
  // started, and counts as failed.
  static constexpr std::chrono::seconds TIME_LIMIT{30};
  // Sets that limit from now on (tests, which cannot wait that long).
  static void set_time_limit(std::chrono::milliseconds);

 private:
  DeveloperCredential() = default;
};

}  // namespace services::cosmos
