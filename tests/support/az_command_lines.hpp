/*
 * Each AzArgs is an exact word list: AzScenario::answer keys replies on the whole vector and
 * calls() returns the same form, so a change of one flag, its value or their order in the program
 * stops a test's answer from matching. The functions build the lines whose words depend on a
 * subscription, account or scope, placing each parameter right after its flag. The strings that
 * follow are texts tests give as replies or expect back; the raw string with the az delimiter lets
 * the captured output keep its quotes, parentheses and backslash-free layout untouched.
 * LOGIN_UNREACHABLE_LINE is the second line of that capture after its "ERROR: " prefix, and the
 * summary's substr keeps the whole text if it were shorter than 220 characters.
 */
#pragma once
// The `az` command lines the program runs, as argument lists after "az",
// written out word for word for tests that answer or check them.
#include <string>

#include "support/az_fixture.hpp"

namespace test_support::az_lines {

// JSON output of the current account.
inline const AzArgs account_show = {"account", "show", "--output", "json"};
// "--output none" prints nothing, so this line only asks whether a token can be got, unlike
// cosmos_token, which asks for JSON.
inline const AzArgs token = {"account", "get-access-token", "--output", "none"};
inline const AzArgs login = {"login"};
// The query is one argument and must match character for character; it keeps only id and name for
// each subscription.
inline const AzArgs subscription_list = {"account", "list", "--query", "[].{id:id,name:name}", "--output", "json"};
// TSV output of a single queried field prints just its bare value.
inline const AzArgs user = {"ad", "signed-in-user", "show", "--query", "id", "--output", "tsv"};

// The developer sign-in's token for a Cosmos DB account ("https://acct.documents.azure.com/.default").
inline AzArgs cosmos_token(const std::string& scope) {
  // The scope is passed through as given and is always the last argument.
  return {"account", "get-access-token", "--output", "json", "--scope", scope};
}

inline AzArgs account_list(const std::string& subscription_id) {
  // The query keeps name, resourceGroup and documentEndpoint of each account in the given
  // subscription.
  return {"cosmosdb", "list", "--subscription", subscription_id, "--query",
          "[].{name:name,resourceGroup:resourceGroup,documentEndpoint:documentEndpoint}", "--output", "json"};
}

// Parameters come in the same order as their flags appear in the returned line.
inline AzArgs assignment(const std::string& subscription_id, const std::string& resource_group,
                         const std::string& name, const std::string& principal_id, const std::string& scope) {
  // The role definition id is fixed here, so tests cannot vary it through this function.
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

// What `az login` of the Debian azure-cli package (2.45) wrote on standard
// error, as captured from the real tool on a machine that cannot reach the
// sign-in service: its lead-in, the error's line, the Python traceback and its
// advice.
inline const std::string LOGIN_UNREACHABLE = R"az(ERROR: The command failed with an unexpected error. Here is the traceback:
ERROR: HTTPSConnectionPool(host='login.microsoftonline.com', port=443): Max retries exceeded with url: /organizations/v2.0/.well-known/openid-configuration (Caused by NewConnectionError('<urllib3.connection.HTTPSConnection object at 0x7f2470ecfe90>: Failed to establish a new connection: [Errno -2] Name or service not known'))
Traceback (most recent call last):
  File "/usr/lib/python3/dist-packages/urllib3/connection.py", line 174, in _new_conn
    conn = connection.create_connection(
           ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^
  File "/usr/lib/python3/dist-packages/urllib3/util/connection.py", line 73, in create_connection
    for res in socket.getaddrinfo(host, port, family, socket.SOCK_STREAM):
               ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^
  File "/usr/lib/python3.11/socket.py", line 962, in getaddrinfo
    for res in _socket.getaddrinfo(host, port, family, type, proto, flags):
               ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^
socket.gaierror: [Errno -2] Name or service not known

During handling of the above exception, another exception occurred:

Traceback (most recent call last):
  File "/usr/lib/python3/dist-packages/urllib3/connectionpool.py", line 705, in urlopen
    httplib_response = self._make_request(
                       ^^^^^^^^^^^^^^^^^^^
  File "/usr/lib/python3/dist-packages/urllib3/connectionpool.py", line 388, in _make_request
    self._validate_conn(conn)
  File "/usr/lib/python3/dist-packages/urllib3/connectionpool.py", line 1062, in _validate_conn
    conn.connect()
  File "/usr/lib/python3/dist-packages/urllib3/connection.py", line 358, in connect
    self.sock = conn = self._new_conn()
                       ^^^^^^^^^^^^^^^^
  File "/usr/lib/python3/dist-packages/urllib3/connection.py", line 186, in _new_conn
    raise NewConnectionError(
urllib3.exceptions.NewConnectionError: <urllib3.connection.HTTPSConnection object at 0x7f2470ecfe90>: Failed to establish a new connection: [Errno -2] Name or service not known

During handling of the above exception, another exception occurred:

Traceback (most recent call last):
  File "/usr/lib/python3/dist-packages/requests/adapters.py", line 489, in send
    resp = conn.urlopen(
           ^^^^^^^^^^^^^
  File "/usr/lib/python3/dist-packages/urllib3/connectionpool.py", line 817, in urlopen
    return self.urlopen(
           ^^^^^^^^^^^^^
  File "/usr/lib/python3/dist-packages/urllib3/connectionpool.py", line 789, in urlopen
    retries = retries.increment(
              ^^^^^^^^^^^^^^^^^^
  File "/usr/lib/python3/dist-packages/urllib3/util/retry.py", line 594, in increment
    raise MaxRetryError(_pool, url, error or ResponseError(cause))
urllib3.exceptions.MaxRetryError: HTTPSConnectionPool(host='login.microsoftonline.com', port=443): Max retries exceeded with url: /organizations/v2.0/.well-known/openid-configuration (Caused by NewConnectionError('<urllib3.connection.HTTPSConnection object at 0x7f2470ecfe90>: Failed to establish a new connection: [Errno -2] Name or service not known'))

During handling of the above exception, another exception occurred:

Traceback (most recent call last):
  File "/usr/lib/python3/dist-packages/knack/cli.py", line 233, in invoke
    cmd_result = self.invocation.execute(args)
                 ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^
  File "/usr/lib/python3/dist-packages/azure/cli/core/commands/__init__.py", line 663, in execute
    raise ex
  File "/usr/lib/python3/dist-packages/azure/cli/core/commands/__init__.py", line 726, in _run_jobs_serially
    results.append(self._run_job(expanded_arg, cmd_copy))
                   ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^
  File "/usr/lib/python3/dist-packages/azure/cli/core/commands/__init__.py", line 697, in _run_job
    result = cmd_copy(params)
             ^^^^^^^^^^^^^^^^
  File "/usr/lib/python3/dist-packages/azure/cli/core/commands/__init__.py", line 333, in __call__
    return self.handler(*args, **kwargs)
           ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^
  File "/usr/lib/python3/dist-packages/azure/cli/core/commands/command_operation.py", line 121, in handler
    return op(**command_args)
           ^^^^^^^^^^^^^^^^^^
  File "/usr/lib/python3/dist-packages/azure/cli/command_modules/profile/custom.py", line 139, in login
    subscriptions = profile.login(
                    ^^^^^^^^^^^^^^
  File "/usr/lib/python3/dist-packages/azure/cli/core/_profile.py", line 152, in login
    user_identity = identity.login_with_device_code(scopes=scopes, **kwargs)
                    ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^
  File "/usr/lib/python3/dist-packages/azure/cli/core/auth/identity.py", line 162, in login_with_device_code
    flow = self._msal_app.initiate_device_flow(scopes, **kwargs)
           ^^^^^^^^^^^^^^
  File "/usr/lib/python3/dist-packages/azure/cli/core/auth/identity.py", line 112, in _msal_app
    self._msal_app_instance = PublicClientApplication(self.client_id, **self._msal_app_kwargs)
                              ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^
  File "/usr/lib/python3/dist-packages/msal/application.py", line 1676, in __init__
    super(PublicClientApplication, self).__init__(
  File "/usr/lib/python3/dist-packages/msal/application.py", line 533, in __init__
    self.authority = Authority(
                     ^^^^^^^^^^
  File "/usr/lib/python3/dist-packages/msal/authority.py", line 120, in __init__
    openid_config = tenant_discovery(
                    ^^^^^^^^^^^^^^^^^
  File "/usr/lib/python3/dist-packages/msal/authority.py", line 175, in tenant_discovery
    resp = http_client.get(tenant_discovery_endpoint, **kwargs)
           ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^
  File "/usr/lib/python3/dist-packages/msal/individual_cache.py", line 269, in wrapper
    value = function(*args, **kwargs)
            ^^^^^^^^^^^^^^^^^^^^^^^^^
  File "/usr/lib/python3/dist-packages/requests/sessions.py", line 600, in get
    return self.request("GET", url, **kwargs)
           ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^
  File "/usr/lib/python3/dist-packages/requests/sessions.py", line 587, in request
    resp = self.send(prep, **send_kwargs)
           ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^
  File "/usr/lib/python3/dist-packages/requests/sessions.py", line 701, in send
    r = adapter.send(request, **kwargs)
        ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^
  File "/usr/lib/python3/dist-packages/requests/adapters.py", line 565, in send
    raise ConnectionError(e, request=request)
requests.exceptions.ConnectionError: HTTPSConnectionPool(host='login.microsoftonline.com', port=443): Max retries exceeded with url: /organizations/v2.0/.well-known/openid-configuration (Caused by NewConnectionError('<urllib3.connection.HTTPSConnection object at 0x7f2470ecfe90>: Failed to establish a new connection: [Errno -2] Name or service not known'))
To check existing issues, please visit: https://github.com/Azure/azure-cli/issues
To open a new issue, please run `az feedback`
)az";
// The error's line, as the tool wrote it after its prefix.
inline const std::string LOGIN_UNREACHABLE_LINE =
    "HTTPSConnectionPool(host='login.microsoftonline.com', port=443): Max retries exceeded with url: /organizations/v2.0/.well-known/openid-configuration (Caused by NewConnectionError('<urllib3.connection.HTTPSConnection object at 0x7f2470ecfe90>: Failed to establish a new connection: [Errno -2] Name or service not known'))";
// Its summary: the error's line without its prefix, cut at 220 characters.
inline const std::string LOGIN_UNREACHABLE_SUMMARY = LOGIN_UNREACHABLE_LINE.substr(0, 220);

}  // namespace test_support::az_lines
