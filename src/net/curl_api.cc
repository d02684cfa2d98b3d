/*
 * Loads libcurl with dlopen the first time it is needed and fills a CurlApi table of function
 * pointers from it. std::call_once makes sure the load runs only once. The table and the error
 * text are function-local statics, so later calls return the same table or the same error. An
 * empty error string is what marks success.
 */
#include "net/curl_api.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace pagetally::net {
namespace {

// Resolves one symbol into `fn` and returns whether it was found. Only the first missing name is
// kept, so the error names the earliest function in the bind order.
template <class Fn>
bool Bind(void* lib, const char* name, Fn& fn, std::string& missing) {
  fn = reinterpret_cast<Fn>(dlsym(lib, name));
  if (fn == nullptr && missing.empty()) missing = name;
  return fn != nullptr;
}

}  // namespace

Result<const CurlApi*> LoadCurl() {
  static std::once_flag once;
  static CurlApi api;
  static std::string error;
  // Every thread that calls while the load is running waits for it here, and after that all of
  // them read the same `api` and `error`.
  std::call_once(once, [] {
    // Never unloaded: the table lives as long as the process.
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      const char* why = dlerror();
      error = std::string("cannot load libcurl: ") + (why != nullptr ? why : "unknown error");
      return;
    }
    // Every symbol is bound before the check below, so one pass is enough to find the first
    // missing function.
    std::string missing;
    Bind(lib, "curl_global_init", api.global_init, missing);
    Bind(lib, "curl_easy_init", api.easy_init, missing);
    Bind(lib, "curl_easy_setopt", api.easy_setopt, missing);
    Bind(lib, "curl_easy_getinfo", api.easy_getinfo, missing);
    Bind(lib, "curl_easy_cleanup", api.easy_cleanup, missing);
    Bind(lib, "curl_easy_strerror", api.easy_strerror, missing);
    Bind(lib, "curl_multi_init", api.multi_init, missing);
    Bind(lib, "curl_multi_setopt", api.multi_setopt, missing);
    Bind(lib, "curl_multi_add_handle", api.multi_add_handle, missing);
    Bind(lib, "curl_multi_remove_handle", api.multi_remove_handle, missing);
    Bind(lib, "curl_multi_socket_action", api.multi_socket_action, missing);
    Bind(lib, "curl_multi_info_read", api.multi_info_read, missing);
    Bind(lib, "curl_multi_cleanup", api.multi_cleanup, missing);
    Bind(lib, "curl_slist_append", api.slist_append, missing);
    Bind(lib, "curl_slist_free_all", api.slist_free_all, missing);
    if (!missing.empty()) {
      error = "cannot load libcurl: no function " + missing;
      return;
    }
    // Global set-up runs only after every symbol has resolved. If it fails, the error is set and
    // every later call fails too.
    if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) error = "cannot initialise libcurl";
  });
  // Nothing that fails is ever retried. A failed load, a missing symbol or a failed init is
  // reported the same way on every call for the rest of the process.
  if (!error.empty()) return Fail(error);
  return &api;
}

}  // namespace pagetally::net
