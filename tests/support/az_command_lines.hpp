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

// What `az login` of the Debian azure-cli package (2.45) writes on standard
// error on a machine that cannot reach the sign-in service: its lead-in, the
// error's line, the Python traceback and its advice.
inline const std::string LOGIN_UNREACHABLE_LINE =
    "HTTPSConnectionPool(host='login.microsoftonline.com', port=443): Max retries exceeded with url: "
    "/organizations/v2.0/.well-known/openid-configuration (Caused by NewConnectionError('<urllib3.connection."
    "HTTPSConnection object at 0x7fa082fa1750>: Failed to establish a new connection: [Errno -2] Name or service "
    "not known'))";
inline const std::string LOGIN_UNREACHABLE =
    "ERROR: The command failed with an unexpected error. Here is the traceback:\n"
    "ERROR: " + LOGIN_UNREACHABLE_LINE + "\n"
    "Traceback (most recent call last):\n"
    "  File \"/usr/lib/python3/dist-packages/urllib3/connection.py\", line 174, in _new_conn\n"
    "    conn = connection.create_connection(\n"
    "           ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\n"
    "  File \"/usr/lib/python3/dist-packages/urllib3/util/connection.py\", line 72, in create_connection\n"
    "    for res in socket.getaddrinfo(host, port, family, socket.SOCK_STREAM):\n"
    "               ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\n"
    "  File \"/usr/lib/python3.11/socket.py\", line 962, in getaddrinfo\n"
    "    for res in _socket.getaddrinfo(host, port, family, type, proto, flags):\n"
    "               ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\n"
    "socket.gaierror: [Errno -2] Name or service not known\n"
    "\n"
    "During handling of the above exception, another exception occurred:\n"
    "\n"
    "Traceback (most recent call last):\n"
    "  File \"/usr/lib/python3/dist-packages/urllib3/connectionpool.py\", line 703, in urlopen\n"
    "    httplib_response = self._make_request(\n"
    "                       ^^^^^^^^^^^^^^^^^^^\n"
    "  File \"/usr/lib/python3/dist-packages/urllib3/connection.py\", line 186, in _new_conn\n"
    "    raise NewConnectionError(\n"
    "urllib3.exceptions.NewConnectionError: <urllib3.connection.HTTPSConnection object at 0x7fa082fa1750>: "
    "Failed to establish a new connection: [Errno -2] Name or service not known\n"
    "\n"
    "During handling of the above exception, another exception occurred:\n"
    "\n"
    "Traceback (most recent call last):\n"
    "  File \"/usr/lib/python3/dist-packages/knack/cli.py\", line 233, in invoke\n"
    "    cmd_result = self.invocation.execute(args)\n"
    "                 ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\n"
    "  File \"/usr/lib/python3/dist-packages/azure/cli/command_modules/profile/custom.py\", line 159, in login\n"
    "    subscriptions = profile.login(\n"
    "                    ^^^^^^^^^^^^^^\n"
    "  File \"/usr/lib/python3/dist-packages/msal/authority.py\", line 83, in __init__\n"
    "    openid_config = tenant_discovery(\n"
    "                    ^^^^^^^^^^^^^^^^^\n"
    "  File \"/usr/lib/python3/dist-packages/requests/adapters.py\", line 565, in send\n"
    "    raise ConnectionError(e, request=request)\n"
    "requests.exceptions.ConnectionError: " + LOGIN_UNREACHABLE_LINE + "\n"
    "To open an issue, please run: 'az feedback'\n";
// Its summary: the error's line without its prefix, cut at 220 characters.
inline const std::string LOGIN_UNREACHABLE_SUMMARY = LOGIN_UNREACHABLE_LINE.substr(0, 220);

}  // namespace test_support::az_lines
