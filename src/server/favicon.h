// The icon on "/favicon.ico": one 32x32 image at 32 bits per pixel in an ICO file of 4,286 bytes.
#pragma once

#include <string>
#include <string_view>

#include "platform/http/message.h"

namespace server {

// The icon file, drawn by tools/icon/make_icon.py.
std::string_view FaviconIco();

// Serves `body` as image/x-icon for any method.
struct favicon {
  std::string_view body;

  void ServeHTTP(http::Response& response, const http::Request& request) const;
};

}  // namespace server
