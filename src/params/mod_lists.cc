#include "params/mod_lists.h"

#include <cstring>

#include "params/run_parameters.h"
#include "support/gen.h"

namespace {

int label_plex = 0;
bool label_pending = true;

}  // namespace

void parseModList(int index, const QueryEntry *entries, const char *key, const char *value,
                  int count, int *last_index, char ***list, int *list_count) {
  *list = nullptr;
  *list_count = 0;
  *last_index = index;
  if (value == nullptr || value[0] == '\0') return;

  int end = index;
  while (end < count && strcmp(entries[end].name, key) == 0) ++end;
  int run = end - index;
  auto *names = static_cast<char **>(gen_alloc(static_cast<size_t>(run) * sizeof(char *), "parseModList"));
  for (int i = 0; i < run; ++i) {
    const char *name = entries[index + i].value;
    names[i] = gen_copy_string(name != nullptr ? name : "", "parseModList");
  }
  *list = names;
  *list_count = run;
  *last_index = end - 1;
}

int detectLabelPlex() {
  if (!label_pending) return label_plex;
  label_pending = false;
  const RunParameters *params = get_runParameters();
  for (int i = 0; i < params->numFixedMods; ++i) {
    const char *name = params->fixedMods[i];
    if (strstr(name, "iTRAQ_8plex") != nullptr) {
      label_plex = 8;
    } else if (strstr(name, "iTRAQ") != nullptr) {
      label_plex = 4;
    } else if (strstr(name, "TMT6") != nullptr) {
      label_plex = 6;
    } else {
      continue;
    }
    break;
  }
  return label_plex;
}

void printLabelIntensityHeaders(FILE *stream) {
  switch (detectLabelPlex()) {
    case 4:
      fprintf(stream, "\tiTRAQintensity114\tiTRAQintensity115\tiTRAQintensity116"
                      "\tiTRAQintensity117\tiTRAQintensity118");
      break;
    case 8:
      fprintf(stream, "\tiTRAQintensity113\tiTRAQintensity114\tiTRAQintensity115"
                      "\tiTRAQintensity116\tiTRAQintensity117\tiTRAQintensity118"
                      "\tiTRAQintensity119\tiTRAQintensity121");
      break;
    case 6:
      fprintf(stream, "\tiTRAQintensity113\tiTRAQintensity114\tiTRAQintensity115"
                      "\tiTRAQintensity116\tiTRAQintensity117\tiTRAQintensity118"
                      "\tiTRAQintensity119");
      break;
    default:
      break;
  }
}

void reset_label_detection() {
  label_plex = 0;
  label_pending = true;
}
