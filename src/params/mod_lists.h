// Fixed and variable modification lists gathered from runs of repeated request keys,
// and the isobaric labelling reagent recognised among the fixed modifications.
#pragma once

#include <cstdio>

#include "params/query.h"

// Gathers the run of entries from index on whose name is key (the entry at index and
// every one directly after it bearing the same name) into *list: a new array of private
// copies of their values, in order, empty values kept; *list_count is the run's length
// and *last_index the index of its last entry. For an empty value the list is cleared
// (null, count 0) and *last_index is index. The earlier list is not released.
void parseModList(int index, const QueryEntry *entries, const char *key, const char *value,
                  int count, int *last_index, char ***list, int *list_count);

// The number of reporter channels of the label among the fixed modifications: the first
// name holding "iTRAQ_8plex" (8), "iTRAQ" (4) or "TMT6" (6), tested in that order, case
// sensitive; 0 when none does. Decided on the first call and cached for the run.
int detectLabelPlex();

// Writes the reporter-intensity column names of the detected label (each preceded by a
// tab, no line end) to stream; nothing without a label.
void printLabelIntensityHeaders(FILE *stream);

// Makes detection pending again; for tests that try several lists in one process.
void reset_label_detection();
