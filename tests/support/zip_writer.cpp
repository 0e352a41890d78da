/*
 * Writes ZIP archives with libzip from members held in memory, and builds minimal DOCX files from
 * them. Each member becomes a buffer source added by name; optional per-member encryption and
 * stored compression are set on its index, and zip_close writes the file. Failures are gtest
 * ASSERTs, which return from write_zip. Callers therefore see a failure only through the test's
 * state.
 */
#include "support/zip_writer.hpp"

#include <zip.h>

#include <gtest/gtest.h>

namespace orvek::test {

void write_zip(const std::filesystem::path& path, const std::vector<ZipMember>& members) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr) << error;
  for (const ZipMember& member : members) {
    // The members' bytes must live until zip_close.
    zip_source_t* source = zip_source_buffer(archive, member.bytes.data(), member.bytes.size(), 0);
    ASSERT_NE(source, nullptr);
    // Names are flagged as UTF-8; a negative index means libzip refused the member, for example a
    // duplicate name.
    const zip_int64_t index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0) << zip_strerror(archive);
    const auto at = static_cast<zip_uint64_t>(index);
    if (member.encrypted) {
      ASSERT_EQ(zip_file_set_encryption(archive, at, ZIP_EM_AES_256, "secret"), 0) << zip_strerror(archive);
    }
    // Stored members skip compression, so their bytes appear verbatim in the archive.
    if (member.stored) {
      ASSERT_EQ(zip_set_file_compression(archive, at, ZIP_CM_STORE, 0), 0);
    }
  }
  ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

std::string docx_document_xml(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
         std::string(body) + "</w:body></w:document>";
}

void write_docx(const std::filesystem::path& path, const std::vector<std::string>& paragraphs) {
  std::string body;
  // Paragraph text is inserted as it stands, so any markup in it becomes part of the XML.
  for (const std::string& paragraph : paragraphs) body += "<w:p><w:r><w:t>" + paragraph + "</w:t></w:r></w:p>";
  // The archive holds a stub [Content_Types].xml and word/document.xml.
  write_zip(path, {ZipMember{"[Content_Types].xml", "<Types/>"}, ZipMember{"word/document.xml", docx_document_xml(body)}});
}

}  // namespace orvek::test
