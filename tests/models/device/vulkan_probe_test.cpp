/*
 * Tests detect_vulkan against temporary ICD manifest directories. A library that certainly loads
 * stands in for the Vulkan loader, or a name that cannot resolve stands for its absence. The
 * result is a sorted, comma-joined list of GPU names plus a backend. Also checked are the system
 * manifest directories and the probe kept once for the process.
 */
#include "models/device/vulkan_probe.hpp"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace orvek::models {
namespace {

// Any library the dynamic loader certainly finds stands in for the Vulkan loader.
constexpr const char* kPresentLoader = "libc.so.6";
// A made-up file name the dynamic loader will not find, so detection sees no loader.
constexpr const char* kMissingLoader = "libvulkan-absent-for-orvek-tests.so.1";

// The default text is a minimal manifest with a library_path.
void write(const std::filesystem::path& path, const std::string& text = "{\"ICD\": {\"library_path\": \"x.so\"}}") {
  std::ofstream(path) << text;
}

class VulkanProbeTest : public ::testing::Test {
 protected:
  std::filesystem::path dir(const std::string& name) {
    auto path = temp_.path() / name;
    std::filesystem::create_directories(path);
    return path;
  }
  // Wraps detect_vulkan with the loader name and directory list as its sources.
  VulkanProbe probe(std::vector<std::filesystem::path> dirs, const char* loader = kPresentLoader) {
    return detect_vulkan({loader, std::move(dirs)});
  }
  test::TempDir temp_;
};

// Intel appears in both directories and AMD in two files, yet each is named once. notes.txt is
// ignored, and the names come out sorted.
TEST_F(VulkanProbeTest, DriversAreNamedSortedAndCountedOnce) {
  auto a = dir("a");
  write(a / "nvidia_icd.json");
  write(a / "intel_icd.x86_64.json");
  auto b = dir("b");
  write(b / "radeon_icd.x86_64.json");
  write(b / "amd_icd64.json");
  write(b / "intel_hasvk_icd.x86_64.json");
  write(b / "notes.txt");
  const auto found = probe({a, b});
  EXPECT_EQ(found.gpu_names, "AMD, Intel, NVIDIA");
  EXPECT_EQ(found.backend, EngineBackend::vulkan);
}

// A rasteriser is recognised from the file name (lvp) here, and below from manifest content
// regardless of case (LIBLVP, Lavapipe).
TEST_F(VulkanProbeTest, SoftwareRasterisersAreNotGpus) {
  auto by_name = dir("by-name");
  write(by_name / "lvp_icd.x86_64.json");
  EXPECT_EQ(probe({by_name}).backend, EngineBackend::cpu);
  EXPECT_FALSE(probe({by_name}).gpu_names);

  auto by_content = dir("by-content");
  write(by_content / "software_icd.json", R"({"ICD": {"library_path": "/usr/lib/LIBLVP.so"}})");
  write(by_content / "other.JSON", R"({"ICD": {"api": "Lavapipe"}})");
  EXPECT_EQ(probe({by_content}).backend, EngineBackend::cpu);
}

TEST_F(VulkanProbeTest, AnUnknownDriverIsNamedAfterItsFile) {
  auto d = dir("d");
  write(d / "acme_icd.json");
  write(d / "Zeta.JSON");  // accepted by its lower-cased name, kept whole as its name
  std::filesystem::create_directory(d / "odd_icd.json");  // unreadable: counts as an empty manifest
  const auto found = probe({d});
  // Sorting is byte-wise: upper-case "Zeta.JSON" sorts before "acme_icd". Unknown files lose the
  // .json suffix.
  EXPECT_EQ(found.gpu_names, "Zeta.JSON, acme_icd, odd_icd");
  EXPECT_EQ(found.backend, EngineBackend::vulkan);
}

TEST_F(VulkanProbeTest, MissingDirectoriesAreSkippedAndNoManifestMeansCpu) {
  auto d = dir("present");
  write(d / "nvidia_icd.json");
  // An absent directory is skipped while the other is still read; with no manifest at all the
  // backend is cpu.
  EXPECT_EQ(probe({temp_.path() / "absent", d}).gpu_names, "NVIDIA");
  EXPECT_EQ(probe({temp_.path() / "absent"}).backend, EngineBackend::cpu);
  EXPECT_EQ(probe({}).backend, EngineBackend::cpu);
}

// Without the loader, even a known vendor manifest counts for nothing.
TEST_F(VulkanProbeTest, WithoutTheLoaderNoManifestCounts) {
  auto d = dir("d");
  write(d / "nvidia_icd.json");
  const auto found = probe({d}, kMissingLoader);
  EXPECT_FALSE(found.gpu_names);
  EXPECT_EQ(found.backend, EngineBackend::cpu);
}

TEST_F(VulkanProbeTest, SystemSourcesAndTheProcessProbe) {
  const auto sources = system_vulkan_sources();
  EXPECT_EQ(sources.loader, "libvulkan.so.1");
  ASSERT_GE(sources.manifest_dirs.size(), 3u);
  EXPECT_EQ(sources.manifest_dirs[0], "/usr/share/vulkan/icd.d");
  EXPECT_EQ(sources.manifest_dirs[1], "/etc/vulkan/icd.d");
  EXPECT_EQ(sources.manifest_dirs[2], "/usr/local/share/vulkan/icd.d");
  // A fourth, per-user directory under HOME is added only when HOME is set.
  if (const char* home = std::getenv("HOME")) {
    ASSERT_EQ(sources.manifest_dirs.size(), 4u);
    EXPECT_EQ(sources.manifest_dirs[3], std::filesystem::path(home) / ".local/share/vulkan/icd.d");
  }
  // Kept for the process: the same object every time, consistent in itself.
  const VulkanProbe& first = vulkan_probe_once();
  // The same address from both calls shows the probe runs once and is cached.
  EXPECT_EQ(&first, &vulkan_probe_once());
  EXPECT_EQ(first.gpu_names.has_value(), first.backend == EngineBackend::vulkan);
  EXPECT_EQ(engine_backend_text(EngineBackend::cpu), "cpu");
  EXPECT_EQ(engine_backend_text(EngineBackend::vulkan), "vulkan");
  EXPECT_EQ(engine_backend_text(EngineBackend::metal), "metal");
}

}  // namespace
}  // namespace orvek::models
