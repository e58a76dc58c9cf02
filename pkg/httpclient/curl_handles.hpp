// Owning pointers for libcurl handles, shared by this package's sources.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace kavenor::httpclient::detail {

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

struct CurlMultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;

}  // namespace kavenor::httpclient::detail
