// The one failure form of the VCF reader: what is wrong, with the file it
// concerns (the VCF/BCF file, or its index) and, for a fault inside a record,
// the variant, as separate fields so that the provider words the message.
#ifndef TARVEX_VCFIO_ERROR_H
#define TARVEX_VCFIO_ERROR_H

#include <stdexcept>
#include <string>

namespace vcfio {

class Error : public std::runtime_error {
 public:
  enum class Kind {
    notVcf,       // the path names no file, or a file that is not a VCF or BCF
    notRegular,   // a FIFO, device or directory, refused before it is opened
    interrupted,  // the interrupt check said stop, during a pass or a skip
    damaged,      // the file, its index or one of its records is damaged or unfit
  };
  Error(Kind kind, std::string file, std::string variant, const std::string& reason)
      : std::runtime_error(reason), kind(kind), file(std::move(file)), variant(std::move(variant)) {}

  Kind kind;
  std::string file;     // the file that is at fault
  std::string variant;  // "<SNP> at <CHR>:<BP>", or empty when no record is concerned
  const char* reason() const { return what(); }
};

}  // namespace vcfio

#endif
