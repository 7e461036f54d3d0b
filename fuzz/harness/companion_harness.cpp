// The text files beside a PGEN or .bed file (.psam, .fam, .pvar, .bim),
// through the provider's parsers (free of R; the provider's readers hand
// them the file's bytes and R's interrupt check). A reader either succeeds, with fields that are whole fields of
// the text, or refuses the file with the provider's error: a
// std::runtime_error whose message begins with the source name and names the
// file. Any other exception (an out_of_range from a bad offset, a bad_alloc
// from a size read off the text) is a violation.
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness.h"
#include "harness_state.h"
#include "pgen/companion_text.h"

namespace tarvex_fuzz {

namespace {

constexpr const char* kSource = "pgen";

// The input's kinds, by byte 0 mod 4.
constexpr const char* kExtensions[] = {".psam", ".fam", ".pvar", ".bim"};

// Whether a field the reader returned could be a field of a line: not empty,
// and no separator or line end inside.
bool IsWholeField(const std::string& field) {
  return !field.empty() && field.find_first_of(" \t\r\n") == std::string::npos;
}

// Runs one reader; 0 when it succeeded or refused the file properly.
template <typename Read>
int Guarded(const char* what, const std::string& path, Read&& read) {
  try {
    read();
  } catch (const std::runtime_error& error) {
    const std::string message = error.what();
    const std::string prefix = std::string(kSource) + ": ";
    if (message.compare(0, prefix.size(), prefix) != 0 || message.find(path) == std::string::npos) {
      return Violation("%s: an error that does not begin with the source and name the file: %s", what, message.c_str());
    }
    MutableStats().reads_failed++;
    return 0;
  } catch (const std::exception& error) {
    return Violation("%s: an exception other than the provider's error: %s", what, error.what());
  }
  MutableStats().reads_ok++;
  return 0;
}

int CheckSampleList(const std::string& path, const char* text, size_t size, bool fam) {
  const CompanionText file{kSource, path, nullptr};
  std::vector<std::string> ids;
  if (Guarded("ParseSampleIds", path, [&] { ids = ParseSampleIds(file, text, size); })) return 1;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (!IsWholeField(ids[i])) return Violation("sample %zu has the ID \"%s\"", i + 1, ids[i].c_str());
  }
  if (!fam) return 0;
  uint64_t lines = 0;
  bool counted = false;
  if (Guarded("CountSampleLines", path, [&] {
        lines = CountSampleLines(file, text, size);
        counted = true;
      })) {
    return 1;
  }
  // Every ID comes from a line of its own that the count includes.
  if (counted && ids.size() > lines) return Violation("%zu sample IDs from %llu sample lines", ids.size(), static_cast<unsigned long long>(lines));
  return 0;
}

int CheckVariantList(const std::string& path, const char* text, size_t size) {
  const CompanionText file{kSource, path, nullptr};
  VariantTable table;
  bool read = false;
  if (Guarded("VariantTable::parse", path, [&] {
        table.parse(file, CompanionBytes::copy(text, size));
        read = true;
      })) {
    return 1;
  }
  if (!read) return 0;
  std::string field;
  for (uint64_t v = 0; v < table.size(); ++v) {
    for (int f = 0; f < VariantTable::kFieldCt; ++f) {
      table.assign(v, static_cast<VariantTable::Field>(f), field);
      // A1 is the first ALT: it stops at a comma, and is empty when the ALT
      // begins with one (",G": the reader takes that as it stands).
      const bool whole =
          f == VariantTable::kA1 ? field.find_first_of(" \t\r\n,") == std::string::npos : IsWholeField(field);
      if (!whole) {
        return Violation("variant %llu field %d is \"%s\"", static_cast<unsigned long long>(v + 1), f, field.c_str());
      }
    }
  }
  return 0;
}

}  // namespace

int FuzzCompanion(const uint8_t* data, size_t size) {
  BeginRun();
  if (size == 0) return 0;
  const size_t kind = data[0] % 4;
  // The parsers take the text itself; the path only names it in messages.
  const std::string path = std::string("companion") + kExtensions[kind];
  const char* text = reinterpret_cast<const char*>(data + 1);
  MutableStats().opened = true;
  return kind < 2 ? CheckSampleList(path, text, size - 1, kind == 1) : CheckVariantList(path, text, size - 1);
}

}  // namespace tarvex_fuzz
