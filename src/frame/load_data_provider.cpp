#include <Rcpp.h>

#include "frame/load_data_provider.h"

#include "frame/provider_error.h"

#include <cctype>
#include <string>

namespace {

// The provider's kind as the file's kind in messages: "pgen" gives "PGEN".
std::string fileKind(LoadDataProviderBase& provider) {
  std::string kind = provider.getName();
  for (char& c : kind) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return kind;
}

}  // namespace

void requireFileOf(LoadDataProviderBase& provider, SEXP options) {
  Rcpp::RObject held(options);  // protected from the collector while in use
  Rcpp::CharacterVector paths;
  try {
    if (!Rf_isS4(options)) throw Rcpp::not_s4();
    SEXP slotName = Rf_install("path");
    if (!R_has_slot(options, slotName)) throw Rcpp::no_such_slot("path");
    // Rcpp's conversion: strings as they are, symbols by name, atomic vectors
    // through as.character, anything else refused with its type.
    paths = Rcpp::as<Rcpp::CharacterVector>(R_do_slot(options, slotName));
  } catch (const std::exception& e) {
    // Rcpp's texts, as they are: they name no source of their own.
    throwProviderError(LoadDataInputError, nullptr, "", e.what());
  }
  if (Rf_xlength(paths) != 1) {
    throwProviderError(LoadDataInputError, provider.sourceName, "",
                       "you must specify exactly one file from which to read data");
  }
  // R's missing string would read as a file named "NA".
  if (STRING_ELT(paths, 0) == NA_STRING) {
    throwProviderErrorf(LoadDataInputError, provider.sourceName, "", "the path of the %s file is NA",
                        fileKind(provider).c_str());
  }
  std::string path = R_CHAR(STRING_ELT(paths, 0));
  if (path.empty()) {
    throwProviderErrorf(LoadDataInputError, provider.sourceName, "", "the path of the %s file is empty",
                        fileKind(provider).c_str());
  }
  const size_t cut = path.find_last_of("/\\");
  std::string tail = cut == std::string::npos ? path : path.substr(cut + 1);
  provider.genotypePath.swap(path);
  provider.pathTail.swap(tail);
}

void publishValuesOf(LoadDataProviderBase& provider) {
  std::vector<HostColumn>& columns = *provider.hostColumns;
  for (size_t j = 0; j < provider.targetColumns.size(); ++j) {
    columns[static_cast<size_t>(provider.targetColumns[j])].valueArray = provider.valueBuffers[j];
  }
}
