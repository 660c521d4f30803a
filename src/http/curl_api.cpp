/*
 * Opens libcurl at run time, fills a CurlApi table with its functions and runs its global
 * initialisation. Load leaves its outcome, table or error text, in a Loaded that LoadCurl keeps
 * for the whole process and turns into a Result.
 */
#include "http/curl_api.hpp"

#include <dlfcn.h>

#include <string>

namespace kelvane::http {
namespace {

// When `error` is set the table may be empty or partly filled, so `api` is usable only after
// checking it.
struct Loaded {
  CurlApi api{};
  std::string error;  // empty when loaded
};

// Sets `fn` to the library's function `name`; the first one missing is named in `error`.
template <typename Fn>
void Resolve(void* library, const char* name, Fn& fn, std::string& error) {
  // dlsym returns an untyped pointer and Fn comes from the table field, so nothing checks that
  // `name` and the field belong together.
  fn = reinterpret_cast<Fn>(::dlsym(library, name));
  if (fn == nullptr && error.empty()) error = std::string("missing symbol ") + name;
}

Loaded Load() {
  Loaded loaded;
  // The library stays loaded for the life of the process.
  void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // dlerror may return null, from which a std::string must not be built.
    const char* reason = ::dlerror();
    loaded.error = reason != nullptr ? reason : "unknown error";
    return loaded;
  }
  CurlApi& api = loaded.api;
  std::string& error = loaded.error;
  Resolve(library, "curl_global_init", api.global_init, error);
  Resolve(library, "curl_easy_init", api.easy_init, error);
  Resolve(library, "curl_easy_cleanup", api.easy_cleanup, error);
  Resolve(library, "curl_easy_setopt", api.easy_setopt, error);
  Resolve(library, "curl_easy_getinfo", api.easy_getinfo, error);
  Resolve(library, "curl_easy_strerror", api.easy_strerror, error);
  Resolve(library, "curl_multi_init", api.multi_init, error);
  Resolve(library, "curl_multi_cleanup", api.multi_cleanup, error);
  Resolve(library, "curl_multi_add_handle", api.multi_add_handle, error);
  Resolve(library, "curl_multi_remove_handle", api.multi_remove_handle, error);
  Resolve(library, "curl_multi_perform", api.multi_perform, error);
  Resolve(library, "curl_multi_poll", api.multi_poll, error);
  Resolve(library, "curl_multi_info_read", api.multi_info_read, error);
  Resolve(library, "curl_multi_strerror", api.multi_strerror, error);
  Resolve(library, "curl_share_init", api.share_init, error);
  Resolve(library, "curl_share_cleanup", api.share_cleanup, error);
  Resolve(library, "curl_share_setopt", api.share_setopt, error);
  Resolve(library, "curl_slist_append", api.slist_append, error);
  Resolve(library, "curl_slist_free_all", api.slist_free_all, error);
  // Runs only with a complete table, since global_init itself could be null otherwise.
  if (error.empty() && api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    error = "initialisation failed";
  }
  return loaded;
}

}  // namespace

Result<const CurlApi*> LoadCurl() {
  // A local static is initialised once even when threads race here; the others wait for Load to
  // finish.
  static const Loaded loaded = Load();
  if (!loaded.error.empty()) return Fail("cannot load libcurl: {}", loaded.error);
  return &loaded.api;
}

}  // namespace kelvane::http
