// libcurl, loaded when the first page is fetched rather than at start: its
// TLS, Kerberos and LDAP libraries make up a third of an idle service's
// memory, and a service that has not probed yet needs none of them.
#pragma once

#include <curl/curl.h>

#include "util/error.h"

namespace pagetally::net {

// The libcurl functions the page client uses.
struct CurlApi {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_setopt) multi_setopt;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_socket_action) multi_socket_action;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

// Loads libcurl (libcurl.so.4) and runs its global set-up, once per
// process; later calls return the same table. Fails with the loader's
// error when the library or one of its functions is missing. Thread-safe.
[[nodiscard]] Result<const CurlApi*> LoadCurl();

}  // namespace pagetally::net
