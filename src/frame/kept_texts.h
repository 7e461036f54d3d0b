// Texts kept word for word, misspellings included, because scripts written
// against earlier versions of the providers may match them (grepl on
// conditionMessage, tryCatch on a known failure). Each stays inside the
// message that now says in plain words what is wrong and what to do: as the
// message's core, or in parentheses after it. Change one only together with
// the callers that match it. They are macros so that the compiler still
// checks each format against its arguments.
#ifndef TARVEX_FRAME_KEPT_TEXTS_H
#define TARVEX_FRAME_KEPT_TEXTS_H

// "pgen": a record read that failed, with the library's code (varient: sic).
#define KEPT_READ_DOSAGES_FAILED "read_dosages(varient %d) error code %d"
#define KEPT_READ_FAILED "read(varient %d) error code %d"
// "pgen": the opening steps, each with the genotype path and the PGEN
// library's own text ("Error: ...") or code.
#define KEPT_PHASE1_FAILED "PgfiInitPhase1(%s) %s"
#define KEPT_PHASE2_FAILED "PgfiInitPhase2(%s) %s"
#define KEPT_READER_INIT_FAILED "PgrInit(%s) error code %d"
#define KEPT_ALLOC_FAILED "cachealigned_malloc failed"
// "pgen": closing what an earlier failed opening left.
#define KEPT_CLEANUP_PGR "CleanupPgr not happy"
#define KEPT_CLEANUP_PGFI "CleanupPgfi not happy"
// "pgen": a row outside the file, and an ordinal column of other levels.
#define KEPT_OUT_OF_DATA "out of data (record %lld requested but only %d in file)"
#define KEPT_THREE_LEVELS "pgen files contain data with 3 levels (not %d)"
#define KEPT_NO_SAMPLES "pgen file '%s' has no samples"
// "bgen": a row past the index's last (varients: sic), a column that is not
// numeric, and the sample count against rowCount.
#define KEPT_NO_MORE_VARIANTS "%s has no more varients"
#define KEPT_NUMERIC_DOSAGE "bgen contains a numeric dosage"
#define KEPT_ROWS_BUT_SAMPLES "%s has %d rows but %s has %d samples"
// Both: more than one data column.
#define KEPT_ONE_COLUMN "%s only has 1 column, not %d"
#define KEPT_BYROW "byrow=FALSE is not implemented for bgen format"

#endif
