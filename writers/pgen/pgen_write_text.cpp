// Writes a small PGEN or PLINK 1 .bed file from a text description, for the
// command-line writer tarvex-pgen-write, R tests and demos.
//
// The description is whitespace-separated text, one statement per line (blank
// lines and lines starting with '#' are ignored):
//
//   mode bed|bed-sample-major|02|03|04|10   required, first statement
//   layout N                                mode 10 only: record-index layout
//                                           0-12 or 14 (default 0)
//   samples S                               required, before any variant
//   allele_counts 0|1                       mode 10: store one allele count per
//                                           variant (all 2); default 0
//   nonref 0|1|2|3                          nonref flag storage (3 stores flags,
//                                           all clear); default 0
//   variant KIND DOSAGE GENOS [DOSAGES]     one line per variant, in order
//   multi ALLELES KIND AUX DOSAGE CALLS [DOSAGES]
//                                           mode 10 with allele_counts 1: a
//                                           variant of ALLELES (2-255) alleles
//   raw VRTYPE HEX                          mode 10: a variant whose record is
//                                           given as bytes (hex digits, '-' for
//                                           none) with its vrtype (0-255), e.g.
//                                           a damaged record; no LD kind may
//                                           follow it before the next base
//
// KIND: "auto" or a record kind 0-7 (mode 10; other modes take "auto" or 0).
// For kinds 2 and 3 the LD base is the nearest earlier variant that is not
// LD-compressed; a kind-5 base, or the first variant of a vblock, is refused.
// DOSAGE: "none"; in mode 10 a dosage track form "1" (list), "2"
// (unconditional) or "3" (subset bitarray); in modes 03 and 04 "fixed" (one
// value per sample; "none" there stores 65535, no dosage, for every sample).
// GENOS: one token of S characters: '0', '1', '2' copies of the alternate
// allele, '.' missing. For the .bed modes a digit counts copies of the .bed's
// first allele (A1), so that reading back with allele index 1 returns the same
// digit; the .bed codes written are 0 -> 0b11, 1 -> 0b10, 2 -> 0b00,
// '.' -> 0b01.
// DOSAGES (when DOSAGE is not "none"): S tokens, each an integer 0..32768 or
// '.' for no dosage for that sample.
//
// For "multi": KIND "auto" or 0, 1, 4-7 (no LD kinds); AUX two letters, the
// presence form of the aux1a and the aux1b patch track, 'b' bitarray or 'd'
// deltalist; DOSAGE "none", "1", "2" or "3" as above; CALLS one token of S
// comma-separated calls "x/y" (alleles 0 to ALLELES-1, either order), "." or
// "./." for missing.
// The genotype part holds the calls as copies of allele 1 would read without
// the patches (0/0 -> 0, 0/x -> 1, x/y with x, y >= 1 -> 2); the patch tracks
// say which alleles they really are.
//
// On any error the tool prints a message to stderr and exits with status 1.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "writers/pgen/encode.h"
#include "writers/pgen/encode_aux1.h"
#include "writers/pgen/pgen_writer.h"
#include "writers/pgen/pgen_write_text.h"

namespace {

using pgenwrite::DosageForm;
using pgenwrite::VariantData;

enum class Mode { kNone, kBed, kBedSampleMajor, kFixed02, kFixed03, kFixed04, kVariable };

struct VariantLine {
  int kind;
  std::string dosage;
  VariantData data;
  bool raw = false;  // record bytes given as they are (raw, or multi made here)
  pgenwrite::VariantRecord record;
};

[[noreturn]] void Fail(size_t line_no, const std::string& what) {
  throw std::runtime_error("line " + std::to_string(line_no) + ": " + what);
}

uint32_t ParseUnsigned(const std::string& token, uint32_t max_value, size_t line_no) {
  if (token.empty() || token.size() > 10 || token.find_first_not_of("0123456789") != std::string::npos) {
    Fail(line_no, "expected a number, got '" + token + "'");
  }
  const unsigned long long value = std::stoull(token);
  if (value > max_value) Fail(line_no, "number out of range: " + token);
  return static_cast<uint32_t>(value);
}

Mode ParseMode(const std::string& token, size_t line_no) {
  if (token == "bed") return Mode::kBed;
  if (token == "bed-sample-major") return Mode::kBedSampleMajor;
  if (token == "02") return Mode::kFixed02;
  if (token == "03") return Mode::kFixed03;
  if (token == "04") return Mode::kFixed04;
  if (token == "10") return Mode::kVariable;
  Fail(line_no, "unknown mode '" + token + "'");
}

VariantLine ParseVariant(const std::vector<std::string>& tokens, Mode mode, uint32_t sample_ct, size_t line_no) {
  if (tokens.size() < 4) Fail(line_no, "variant needs KIND DOSAGE GENOS");
  VariantLine line;
  if (tokens[1] == "auto") {
    line.kind = pgenwrite::kKindAuto;
  } else {
    line.kind = static_cast<int>(ParseUnsigned(tokens[1], 7, line_no));
    if (mode != Mode::kVariable && line.kind != 0) Fail(line_no, "only mode 10 takes record kinds other than 0");
  }
  line.dosage = tokens[2];
  const bool variable = mode == Mode::kVariable;
  const bool fixed_dosage = mode == Mode::kFixed03 || mode == Mode::kFixed04;
  const bool dosage_ok = line.dosage == "none" ||
                         (variable && (line.dosage == "1" || line.dosage == "2" || line.dosage == "3")) ||
                         (fixed_dosage && line.dosage == "fixed");
  if (!dosage_ok) Fail(line_no, "DOSAGE '" + line.dosage + "' does not fit this mode");
  const std::string& genos = tokens[3];
  if (genos.size() != sample_ct) Fail(line_no, "GENOS must hold one character per sample");
  for (char c : genos) {
    if (c == '.') {
      line.data.genos.push_back(3);
    } else if (c >= '0' && c <= '2') {
      line.data.genos.push_back(static_cast<uint8_t>(c - '0'));
    } else {
      Fail(line_no, std::string("bad genotype character '") + c + "'");
    }
  }
  const size_t expected_tokens = (line.dosage == "none") ? 4 : 4 + static_cast<size_t>(sample_ct);
  if (tokens.size() != expected_tokens) Fail(line_no, "wrong number of dosage tokens");
  for (size_t i = 4; i != tokens.size(); ++i) {
    line.data.dosages.push_back(tokens[i] == "." ? pgenwrite::kNoDosage
                                                 : static_cast<int32_t>(ParseUnsigned(tokens[i], 32768, line_no)));
  }
  return line;
}

pgenwrite::AlleleCall ParseCall(const std::string& text, uint32_t allele_ct, size_t line_no) {
  pgenwrite::AlleleCall call;
  if (text == "." || text == "./.") {
    call.x = call.y = pgenwrite::kMissingCall;
    return call;
  }
  const size_t slash = text.find('/');
  if (slash == std::string::npos) Fail(line_no, "a call is x/y or '.', not '" + text + "'");
  uint32_t a = ParseUnsigned(text.substr(0, slash), 254, line_no);
  uint32_t b = ParseUnsigned(text.substr(slash + 1), 254, line_no);
  if (a >= allele_ct || b >= allele_ct) Fail(line_no, "call '" + text + "' names an allele the variant lacks");
  if (a > b) std::swap(a, b);
  call.x = static_cast<int16_t>(a);
  call.y = static_cast<int16_t>(b);
  return call;
}

VariantLine ParseMulti(const std::vector<std::string>& tokens, Mode mode, uint32_t allele_counts, uint32_t sample_ct,
                       size_t line_no) {
  if (mode != Mode::kVariable || !allele_counts) Fail(line_no, "multi needs mode 10 and allele_counts 1");
  if (tokens.size() < 6) Fail(line_no, "multi needs ALLELES KIND AUX DOSAGE CALLS");
  const uint32_t allele_ct = ParseUnsigned(tokens[1], 255, line_no);
  if (allele_ct < 2) Fail(line_no, "a variant has at least 2 alleles");
  pgenwrite::MultiallelicChoice choice;
  if (tokens[2] != "auto") choice.kind = static_cast<int>(ParseUnsigned(tokens[2], 7, line_no));
  const std::string& aux = tokens[3];
  if (aux.size() != 2 || aux.find_first_not_of("bd") != std::string::npos) Fail(line_no, "AUX is two of 'b', 'd'");
  choice.aux1a = aux[0] == 'b' ? pgenwrite::Aux1Form::kBitarray : pgenwrite::Aux1Form::kDeltalist;
  choice.aux1b = aux[1] == 'b' ? pgenwrite::Aux1Form::kBitarray : pgenwrite::Aux1Form::kDeltalist;
  const std::string& dosage = tokens[4];
  if (dosage != "none" && dosage != "1" && dosage != "2" && dosage != "3") Fail(line_no, "DOSAGE is none, 1, 2 or 3");
  choice.dosage = dosage == "none" ? DosageForm::kNone : static_cast<DosageForm>(std::stoi(dosage));
  std::vector<pgenwrite::AlleleCall> calls;
  std::istringstream list(tokens[5]);
  for (std::string call; std::getline(list, call, ',');) calls.push_back(ParseCall(call, allele_ct, line_no));
  if (calls.size() != sample_ct) Fail(line_no, "CALLS must hold one call per sample");
  const size_t expected_tokens = (dosage == "none") ? 6 : 6 + static_cast<size_t>(sample_ct);
  if (tokens.size() != expected_tokens) Fail(line_no, "wrong number of dosage tokens");
  std::vector<int32_t> dosages;
  for (size_t i = 6; i != tokens.size(); ++i) {
    dosages.push_back(tokens[i] == "." ? pgenwrite::kNoDosage
                                       : static_cast<int32_t>(ParseUnsigned(tokens[i], 32768, line_no)));
  }
  VariantLine line;
  line.raw = true;
  try {
    line.record = pgenwrite::EncodeMultiallelicVariant(allele_ct, calls, choice, dosages);
  } catch (const std::invalid_argument& e) {
    Fail(line_no, e.what());
  }
  return line;
}

VariantLine ParseRaw(const std::vector<std::string>& tokens, Mode mode, size_t line_no) {
  if (mode != Mode::kVariable) Fail(line_no, "raw records need mode 10");
  if (tokens.size() != 3) Fail(line_no, "raw needs VRTYPE HEX");
  VariantLine line;
  line.raw = true;
  line.record.vrtype = static_cast<uint8_t>(ParseUnsigned(tokens[1], 255, line_no));
  const std::string& hex = tokens[2];
  if (hex == "-") return line;
  if (hex.size() % 2 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    Fail(line_no, "HEX must hold pairs of hex digits");
  }
  for (size_t i = 0; i < hex.size(); i += 2) {
    line.record.bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return line;
}

std::vector<uint8_t> BuildFile(std::istream& in) {
  Mode mode = Mode::kNone;
  uint32_t layout = 0;
  uint32_t sample_ct = 0;
  uint32_t allele_counts = 0;
  uint32_t nonref = 0;
  std::vector<VariantLine> variants;
  std::string text;
  size_t line_no = 0;
  while (std::getline(in, text)) {
    ++line_no;
    std::istringstream fields(text);
    std::vector<std::string> tokens;
    for (std::string token; fields >> token;) tokens.push_back(token);
    if (tokens.empty() || tokens[0][0] == '#') continue;
    const std::string& key = tokens[0];
    if (mode == Mode::kNone && key != "mode") Fail(line_no, "the first statement must be 'mode'");
    if (key != "variant" && key != "raw" && key != "multi" && tokens.size() != 2)
      Fail(line_no, "'" + key + "' takes one value");
    if (key == "mode") {
      if (mode != Mode::kNone) Fail(line_no, "mode given twice");
      mode = ParseMode(tokens[1], line_no);
    } else if (key == "layout") {
      if (mode != Mode::kVariable) Fail(line_no, "layout needs mode 10");
      layout = ParseUnsigned(tokens[1], 14, line_no);
    } else if (key == "samples") {
      if (!variants.empty()) Fail(line_no, "samples must come before the variants");
      sample_ct = ParseUnsigned(tokens[1], 2147483646, line_no);
      if (!sample_ct) Fail(line_no, "samples must be at least 1");
    } else if (key == "allele_counts") {
      allele_counts = ParseUnsigned(tokens[1], 1, line_no);
      if (allele_counts && mode != Mode::kVariable) Fail(line_no, "allele_counts needs mode 10");
    } else if (key == "nonref") {
      nonref = ParseUnsigned(tokens[1], 3, line_no);
    } else if (key == "variant") {
      if (!sample_ct) Fail(line_no, "samples must come before the variants");
      variants.push_back(ParseVariant(tokens, mode, sample_ct, line_no));
    } else if (key == "multi") {
      if (!sample_ct) Fail(line_no, "samples must come before the variants");
      variants.push_back(ParseMulti(tokens, mode, allele_counts, sample_ct, line_no));
    } else if (key == "raw") {
      if (!sample_ct) Fail(line_no, "samples must come before the variants");
      variants.push_back(ParseRaw(tokens, mode, line_no));
    } else {
      Fail(line_no, "unknown statement '" + key + "'");
    }
  }
  if (mode == Mode::kNone) throw std::runtime_error("empty description: 'mode' is required");
  if (!sample_ct) throw std::runtime_error("'samples' is required");

  if (mode == Mode::kBed || mode == Mode::kBedSampleMajor) {
    std::vector<std::vector<uint8_t>> records;
    for (const VariantLine& v : variants) records.push_back(pgenwrite::EncodeBedRecord(v.data.genos));
    return pgenwrite::WriteBed(sample_ct, mode == Mode::kBed, records);
  }
  pgenwrite::PgenSpec container;
  container.sample_ct = sample_ct;
  container.layout = static_cast<uint8_t>(layout);
  container.allele_ct_storage = static_cast<uint8_t>(allele_counts);
  container.nonref_storage = static_cast<uint8_t>(nonref);
  if (nonref == 3) container.nonref_flags.assign(variants.size(), false);
  std::vector<pgenwrite::VariantRecord> records;
  if (mode == Mode::kVariable) {
    container.mode = pgenwrite::kModeVariable;
    pgenwrite::VariantSequenceEncoder encoder;
    for (const VariantLine& v : variants) {
      if (v.raw) {
        records.push_back(v.record);
        encoder.AddForeign(v.record.vrtype);
        continue;
      }
      pgenwrite::RecordChoice choice;
      choice.kind = v.kind;
      choice.dosage = (v.dosage == "none") ? DosageForm::kNone : static_cast<DosageForm>(std::stoi(v.dosage));
      records.push_back(encoder.Add(v.data, choice));
    }
  } else {
    container.mode = (mode == Mode::kFixed02)   ? pgenwrite::kModeFixedHardcall
                     : (mode == Mode::kFixed03) ? pgenwrite::kModeFixedDosage
                                                : pgenwrite::kModeFixedDphase;
    for (const VariantLine& v : variants) {
      pgenwrite::VariantRecord record;
      record.bytes = pgenwrite::EncodeFixedRecord(container.mode, v.data);
      records.push_back(std::move(record));
    }
  }
  return pgenwrite::WritePgen(container, records);
}

}  // namespace

namespace pgenwrite {

void WriteFromDescription(const std::string& path, std::istream& description) {
  WriteFile(path, BuildFile(description));
}

}  // namespace pgenwrite
