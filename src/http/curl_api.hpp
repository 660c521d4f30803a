#pragma once

// The functions of the system's libcurl, loaded when the first HTTP call needs them instead of
// when the program starts: most commands never reach the platform, and libcurl with the
// libraries it depends on would otherwise be mapped and relocated at every start.

#include <curl/curl.h>

#include "base/error.hpp"

namespace kelvane::http {

struct CurlApi {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_multi_init) multi_init;
  decltype(&curl_multi_cleanup) multi_cleanup;
  decltype(&curl_multi_add_handle) multi_add_handle;
  decltype(&curl_multi_remove_handle) multi_remove_handle;
  decltype(&curl_multi_perform) multi_perform;
  decltype(&curl_multi_poll) multi_poll;
  decltype(&curl_multi_info_read) multi_info_read;
  decltype(&curl_multi_strerror) multi_strerror;
  decltype(&curl_share_init) share_init;
  decltype(&curl_share_cleanup) share_cleanup;
  decltype(&curl_share_setopt) share_setopt;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
};

// Loads "libcurl.so.4" and initialises it, once per process; later calls return the same
// table. Fails with "cannot load libcurl: <reason>" (every later call fails the same way).
Result<const CurlApi*> LoadCurl();

}  // namespace kelvane::http
