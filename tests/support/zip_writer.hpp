// ZIP archives written with libzip, and the word/document.xml of a DOCX file, for the
// tests and benchmarks that read documents.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::test {

struct ZipMember {
  std::string name;
  std::string bytes;
  bool encrypted = false;
  bool stored = false;  // uncompressed, so its bytes can be found in the archive
};

// Writes the archive, failing the test when libzip refuses.
void write_zip(const std::filesystem::path& path, const std::vector<ZipMember>& members);

// A word/document.xml whose body is `body` (WordprocessingML paragraphs).
std::string docx_document_xml(std::string_view body);

// A DOCX file of one paragraph per text.
void write_docx(const std::filesystem::path& path, const std::vector<std::string>& paragraphs);

}  // namespace orvek::test
