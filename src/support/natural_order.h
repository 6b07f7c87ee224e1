// The order in which people read numbered names: runs of digits compare by their value,
// everything else byte by byte, so run7.2.2.2.pkl comes before run7.10.10.2.pkl.
#pragma once

// <0, 0 or >0 as a comes before, with or after b. Digit runs of equal value compare by
// length (fewer leading zeros first: "a7" before "a07"), so two different names never
// compare equal; the bytes decide last, as strcmp does.
int natural_compare(const char *a, const char *b);

// For gen_sort over an array of char * (each element points to a name).
int natural_compare_names(const void *a, const void *b);
