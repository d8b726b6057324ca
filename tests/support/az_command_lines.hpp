#pragma once
// The `az` command lines the program runs, as argument lists after "az",
// written out word for word for tests that answer or check them.
#include <string>

#include "support/az_fixture.hpp"

namespace test_support::az_lines {

inline const AzArgs account_show = {"account", "show", "--output", "json"};
inline const AzArgs token = {"account", "get-access-token", "--output", "none"};
inline const AzArgs login = {"login"};
inline const AzArgs subscription_list = {"account", "list", "--query", "[].{id:id,name:name}", "--output", "json"};
inline const AzArgs user = {"ad", "signed-in-user", "show", "--query", "id", "--output", "tsv"};

// The developer sign-in's token for a Cosmos DB account ("https://acct.documents.azure.com/.default").
inline AzArgs cosmos_token(const std::string& scope) {
  return {"account", "get-access-token", "--output", "json", "--scope", scope};
}

inline AzArgs account_list(const std::string& subscription_id) {
  return {"cosmosdb", "list", "--subscription", subscription_id, "--query",
          "[].{name:name,resourceGroup:resourceGroup,documentEndpoint:documentEndpoint}", "--output", "json"};
}

inline AzArgs assignment(const std::string& subscription_id, const std::string& resource_group,
                         const std::string& name, const std::string& principal_id, const std::string& scope) {
  return {"cosmosdb", "sql", "role", "assignment", "create",
          "--subscription", subscription_id,
          "--resource-group", resource_group,
          "--account-name", name,
          "--role-definition-id", "00000000-0000-0000-0000-000000000001",
          "--principal-id", principal_id,
          "--scope", scope};
}

// What the bridge says of an expired Azure session.
inline const std::string EXPIRED_SESSION =
    "Azure session expired \u2014 re-run `az login` (conditional access enforces a sign-in frequency).";

// What `az login` of the Debian azure-cli package writes on standard error on a
// machine that cannot reach the sign-in service: the error's line, as the tool
// was seen to print it, then a traceback.
inline const std::string LOGIN_UNREACHABLE =
    "ERROR: HTTPSConnectionPool(host='login.microsoftonline.com', port=443): Max retries exceeded ... "
    "Name or service not known\n"
    "Traceback (most recent call last):\n"
    "  File \"/usr/lib/python3/dist-packages/urllib3/connection.py\", line 200, in _new_conn\n"
    "    sock = connection.create_connection(\n"
    "socket.gaierror: [Errno -2] Name or service not known\n";
// Its summary: the first line's message.
inline const std::string LOGIN_UNREACHABLE_SUMMARY =
    "HTTPSConnectionPool(host='login.microsoftonline.com', port=443): Max retries exceeded ... "
    "Name or service not known";

}  // namespace test_support::az_lines
