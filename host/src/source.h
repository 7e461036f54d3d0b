// A data source: one working provider, cloned from a registered prototype,
// with the host-side columns, buffers and checkpoint strings that it fills.
// source.cpp makes, describes and closes sources; loads.cpp loads rows.
#ifndef CORVANE_SOURCE_H
#define CORVANE_SOURCE_H

#include "corvane.h"

#include <memory>
#include <string>
#include <vector>

struct Source {
  std::unique_ptr<LoadDataProviderBase> provider;
  std::vector<HostColumn> columns;
  std::vector<std::string> checkpointNames;
  std::vector<std::string> checkpointStrings;
  std::string sourceName;
  std::string dataLabel;
  bool numeric = true;
  bool checkpoint = true;
  std::vector<std::string> levelLabels;
  std::string kind;
  int snpCheckpoint = -1;  // the checkpoint that names a result's columns, if any
  // The checkpoint strings of the rows of one loadRows call, one row after
  // another. Held here rather than on the stack, so that nothing is lost
  // whatever ends the call.
  std::vector<std::string> kept;
};

// The source an external pointer made by corvane_data_source owns. Raises a
// corvaneInputError (before any C++ work) for anything else or a closed source.
Source* sourceOf(SEXP src);

// What the pointer holds for the loads (its protected value): a list of the
// checkpoint names, the last R string of each checkpoint, and the row names
// of every result once the provider has them (else NULL).
enum HeldSlot { kHeldCheckpointNames = 0, kHeldLastStrings = 1, kHeldRowNames = 2, kHeldSlots = 3 };

#endif
