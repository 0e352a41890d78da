// The short knowledge commands: the file types the library takes, the documents of a
// scope, and the deletion of one document. Each holds the database slot for its one
// statement and answers a poisoned slot with "database lock poisoned", a running restore
// with database_busy.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "commands/knowledge/document_scope.hpp"
#include "core/error.hpp"
#include "db/database_slot.hpp"

namespace orvek::commands::knowledge {

// `supported_file_types`: the seven extensions in their fixed order.
nlohmann::ordered_json supported_file_types();

// `list_documents`: the scope's documents with their chunk counts, newest first.
Result<nlohmann::ordered_json> list_documents(db::DatabaseSlot& database, const DocScope& scope);

// `delete_document`: the row goes, and by the schema its chunks and their keyword rows;
// an unknown id changes nothing and succeeds. The file itself is never touched.
Status delete_document(db::DatabaseSlot& database, const std::string& id);

}  // namespace orvek::commands::knowledge
