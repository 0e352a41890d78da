/*
 * Turns each download event into its JSON object through one std::visit, with one lambda per
 * alternative. Each lambda writes "type" first, and ordered_json keeps insertion order, so "type"
 * stays the first key.
 */
#include "models/downloads/event.hpp"

namespace orvek::models {

namespace {
// Inherits every lambda and brings in all their call operators, so overload resolution picks the
// one for the alternative the variant holds.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
}  // namespace

nlohmann::ordered_json serialize_download_event(const DownloadEvent& event) {
  nlohmann::ordered_json out;
  std::visit(Overloaded{
                 [&](const DownloadProgress& progress) {
                   out["type"] = "progress";
                   out["downloaded"] = progress.downloaded;
                   out["total"] = progress.total;
                   out["bytesPerSec"] = progress.bytes_per_sec;
                 },
                 [&](const DownloadVerifying&) { out["type"] = "verifying"; },
                 [&](const DownloadDone& done) {
                   out["type"] = "done";
                   out["key"] = done.key;
                 },
                 [&](const DownloadFailed& failed) {
                   out["type"] = "error";
                   out["message"] = failed.message;
                 },
                 [&](const DownloadCancelled&) { out["type"] = "cancelled"; },
             },
             event);
  return out;
}

}  // namespace orvek::models
