/*
 * Splits CSV text into records of fields in one pass over the text. A cursor moves along while the
 * current field and record are built up, and they are flushed at each comma and line end.
 */
#include "support/csv_reader.h"

namespace grelvantor::testing {

std::vector<std::vector<std::string>> read_csv(std::string_view text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  size_t at = 0;
  while (at < text.size()) {
    // A quote opens a quoted field only when nothing has been gathered for the field yet; a quote
    // met later in the field takes the plain-character branch below.
    if (text[at] == '"' && field.empty()) {
      // A quoted field; what follows its closing quote up to the separator is kept as well.
      for (++at; at < text.size(); ++at) {
        if (text[at] != '"') {
          field += text[at];
        } else if (at + 1 < text.size() && text[at + 1] == '"') {
          field += '"';
          ++at;
        } else {
          ++at;
          break;
        }
      }
      // Text after the closing quote joins the field, so "ab"cd gives abcd. The comma or line
      // break itself is left for the main loop.
      while (at < text.size() && text[at] != ',' && text[at] != '\n' && text[at] != '\r') {
        field += text[at++];
      }
      continue;
    }
    const char c = text[at++];
    if (c == ',') {
      record.push_back(std::move(field));
      field.clear();
    } else if (c == '\n' || c == '\r') {
      // CR LF counts as one line end, so it ends one record, not two.
      if (c == '\r' && at < text.size() && text[at] == '\n') ++at;
      record.push_back(std::move(field));
      field.clear();
      records.push_back(std::move(record));
      record.clear();
    } else {
      field += c;
    }
  }
  // A last line with no line break still makes a record. Text ending in a break leaves both field
  // and record empty here, so it adds none.
  if (!field.empty() || !record.empty()) {
    record.push_back(std::move(field));
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace grelvantor::testing
