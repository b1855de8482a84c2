// The phone-console page and its files, built into the tool so that an installed velmarik needs
// no data files; web_assets.cpp is generated from tools/serve/www by embed_assets.cmake.
#pragma once

#include <string_view>

namespace velmarik::serve {

struct WebAsset {
    std::string_view path;  // as requested: "/console.js"; the page is "/index.html"
    std::string_view contentType;
    std::string_view content;
};

// nullptr for a path that is none of the files.
const WebAsset* FindWebAsset(std::string_view path);

// Where the page takes the per-start token.
inline constexpr std::string_view WEB_TOKEN_PLACEHOLDER = "{{VELMARIK_TOKEN}}";

}  // namespace velmarik::serve
