#include "targets.h"

const FuzzTarget fuzz_targets[] = {
    {"base64", fuzz_base64},       {"peak_list", fuzz_peak_list}, {"request", fuzz_request},
    {"list_file", fuzz_list_file}, {"vrconfig", fuzz_vrconfig},   {"formula", fuzz_formula},
    {"usermod", fuzz_usermod},     {"pkl_number", fuzz_pkl_number},
    {"mzxml_index", fuzz_mzxml_index},
    {"mzxml_scan_header", fuzz_mzxml_scan_header},
    {"mzxml_peaks", fuzz_mzxml_peaks},
    {"mzxml_lookup", fuzz_mzxml_lookup},
    {"mzml", fuzz_mzml},
    {"multipart", fuzz_multipart},
    {"annotation", fuzz_annotation},
    {"mgf", fuzz_mgf},
};
const size_t fuzz_target_count = sizeof fuzz_targets / sizeof fuzz_targets[0];
