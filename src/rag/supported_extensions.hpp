// Which files the knowledge library takes, by extension. The page is served the same list.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvek::rag {

inline constexpr std::array<std::string_view, 7> SUPPORTED_EXTENSIONS = {"pdf", "docx", "txt", "md",
                                                                         "markdown", "csv", "json"};

// The final component by the path's own rules: trailing separators and "." components do
// not count; empty when there is none ("", "/", a path ending in "..").
std::string_view final_component(std::string_view path);

// The part of the final path component after its last dot, with A-Z lowered; empty when
// the component has no dot, its only dot is its first character, or it is not UTF-8.
std::string lowercase_extension(const std::filesystem::path& path);

}  // namespace orvek::rag
