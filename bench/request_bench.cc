// Reading a large request: a POST body of many entries, cut, decoded and applied to the
// parameter table. Prints entries per second for growing requests, so a cost that grows
// faster than the request shows as a falling rate.
#include <chrono>
#include <cstdio>
#include <string>

#include "params/query.h"
#include "params/run_parameters.h"
#include "support/gen.h"

int main() {
  for (int entries : {10000, 100000, 1000000}) {
    std::string request;
    for (int i = 0; i < entries; ++i) {
      request += i % 3 == 0 ? "fixedMods=Oxidation+%28M%29" : "LCMode=" + std::to_string(i % 7);
      request += '&';
    }
    char *text = gen_copy_string(request.c_str(), "bench");
    auto start = std::chrono::steady_clock::now();
    int count = 0;
    QueryEntry *parsed = parse_query_entry(text, &count);
    set_parameter_defaults();
    parseParameters(parsed, count);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("%8d entries, %9.1f KiB: %8.3f ms, %12.0f entries/s\n", count,
           static_cast<double>(request.size()) / 1024.0, seconds * 1000.0,
           static_cast<double>(count) / seconds);
    gen_free(text, "bench");
  }
  return 0;
}
