#include "codec/deflate.h"

#include <climits>
#include <cstring>
#include <mutex>

#ifdef SCANBINDER_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "support/gen.h"
#include "support/syscalls.h"

namespace {

DeflateSettings settings;

voidpf stream_alloc(voidpf, uInt items, uInt size) {
  return gen_syscalls.malloc_fn(static_cast<size_t>(items) * size);
}
void stream_free(voidpf, voidpf block) { gen_syscalls.free_fn(block); }

// With the settings compress() uses (15 window bits, memory level 8, default strategy)
// and its level, the stream is compress()'s, byte for byte.
struct ZlibDeflater {
  z_stream stream{};
  bool ready = false;
  int level = 0;
  ~ZlibDeflater() {
    if (ready) deflateEnd(&stream);
  }
};
thread_local ZlibDeflater zlib_deflater;

z_stream *zlib_stream(int level, const char *function) {
  ZlibDeflater &d = zlib_deflater;
  if (d.ready && d.level != level) {
    deflateEnd(&d.stream);
    d.ready = false;
  }
  if (!d.ready) {
    d.stream = z_stream{};
    d.stream.zalloc = stream_alloc;
    d.stream.zfree = stream_free;
    d.stream.opaque = nullptr;
    int status = deflateInit2(&d.stream, level, Z_DEFLATED, MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    if (status != Z_OK)
      gen_fatal_message("Peaks compression (zlib deflateInit) failure: %s.\nFunction: %s\n", zError(status),
                        function);
    d.ready = true;
    d.level = level;
  } else {
    deflateReset(&d.stream);
  }
  return &d.stream;
}

// compress2()'s own loop over a reset stream, so inputs beyond 4 GiB take the same steps.
size_t zlib_block(const unsigned char *source, size_t length, unsigned char *destination, size_t room,
                  int level, const char *function) {
  z_stream *stream = zlib_stream(level, function);
  const uInt max = UINT_MAX;
  size_t left = room;
  size_t source_left = length;
  stream->next_out = destination;
  stream->avail_out = 0;
  stream->next_in = const_cast<Bytef *>(source);
  stream->avail_in = 0;
  int status;
  do {
    if (stream->avail_out == 0) {
      stream->avail_out = left > max ? max : static_cast<uInt>(left);
      left -= stream->avail_out;
    }
    if (stream->avail_in == 0) {
      stream->avail_in = source_left > max ? max : static_cast<uInt>(source_left);
      source_left -= stream->avail_in;
    }
    status = deflate(stream, source_left != 0 ? Z_NO_FLUSH : Z_FINISH);
  } while (status == Z_OK);
  if (status != Z_STREAM_END)
    gen_fatal_message("Peaks compression (zlib deflate) failure: %s.\nFunction: %s\n", zError(status), function);
  return static_cast<size_t>(stream->total_out);
}

#ifdef SCANBINDER_HAVE_LIBDEFLATE
void *libdeflate_alloc(size_t size) { return gen_syscalls.malloc_fn(size); }
void libdeflate_release(void *block) { gen_syscalls.free_fn(block); }
std::once_flag libdeflate_allocator_set;

struct Libdeflater {
  libdeflate_compressor *compressor = nullptr;
  int level = 0;
  ~Libdeflater() { libdeflate_free_compressor(compressor); }
};
thread_local Libdeflater libdeflater;

size_t libdeflate_block(const unsigned char *source, size_t length, unsigned char *destination, size_t room,
                        int level, const char *function) {
  std::call_once(libdeflate_allocator_set,
                 [] { libdeflate_set_memory_allocator(libdeflate_alloc, libdeflate_release); });
  Libdeflater &d = libdeflater;
  if (d.compressor != nullptr && d.level != level) {
    libdeflate_free_compressor(d.compressor);
    d.compressor = nullptr;
  }
  if (d.compressor == nullptr) {
    d.compressor = libdeflate_alloc_compressor(level);
    if (d.compressor == nullptr)
      gen_fatal_message("Peaks compression (libdeflate_alloc_compressor) failure.\nFunction: %s\n", function);
    d.level = level;
  }
  size_t written = libdeflate_zlib_compress(d.compressor, source, length, destination, room);
  if (written == 0)
    gen_fatal_message("Peaks compression (libdeflate) failure: %zu bytes do not fit in %zu.\nFunction: %s\n", length,
                      room, function);
  return written;
}
#endif

struct ZlibInflater {
  z_stream stream{};
  bool ready = false;
  ~ZlibInflater() {
    if (ready) inflateEnd(&stream);
  }
};
thread_local ZlibInflater zlib_inflater;

}  // namespace

bool deflateEngineAvailable(DeflateEngine engine) {
#ifdef SCANBINDER_HAVE_LIBDEFLATE
  (void)engine;
  return true;
#else
  return engine == DeflateEngine::zlib;
#endif
}

bool deflateEngineNamed(const char *text, DeflateEngine *engine) {
  if (strcmp(text, "zlib") == 0) {
    *engine = DeflateEngine::zlib;
    return true;
  }
  if (strcmp(text, "libdeflate") == 0) {
    *engine = DeflateEngine::libdeflate;
    return true;
  }
  return false;
}

int deflateHighestLevel(DeflateEngine engine) { return engine == DeflateEngine::libdeflate ? 12 : 9; }

bool deflateSettingsFor(const char *engine_text, const char *level_text, DeflateSettings *chosen,
                        std::string *problem) {
  DeflateSettings wanted;
  if (engine_text != nullptr && engine_text[0] != '\0' && !deflateEngineNamed(engine_text, &wanted.engine)) {
    *problem = std::string("unknown compression engine '") + engine_text + "' (zlib or libdeflate)";
    return false;
  }
  const char *name = wanted.engine == DeflateEngine::libdeflate ? "libdeflate" : "zlib";
  if (!deflateEngineAvailable(wanted.engine)) {
    *problem = std::string("this scanBinder was built without ") + name + ", so it cannot compress with it";
    return false;
  }
  if (level_text != nullptr && level_text[0] != '\0') {
    int highest = deflateHighestLevel(wanted.engine);
    bool whole = true;
    long value = 0;
    for (const char *c = level_text; *c != '\0' && whole; ++c) {
      whole = *c >= '0' && *c <= '9' && value <= highest;
      value = value * 10 + (*c - '0');
    }
    if (!whole || value > highest) {
      *problem = std::string("the compression level of ") + name + " is a whole number from 0 to " +
                 std::to_string(highest) + ", not '" + level_text + "'";
      return false;
    }
    wanted.level = static_cast<int>(value);
  }
  *chosen = wanted;
  return true;
}

void setDeflateSettings(DeflateSettings chosen) { settings = chosen; }

DeflateSettings deflateSettings() { return settings; }

size_t deflateRoom(size_t length) {
  // compress()'s bound, and the older one some zlib builds still take as theirs.
  size_t room = static_cast<size_t>(compressBound(static_cast<uLong>(length)));
  size_t older = length + (length + 9) / 10 + 12;
  if (room < older) room = older;
#ifdef SCANBINDER_HAVE_LIBDEFLATE
  size_t bound = libdeflate_zlib_compress_bound(nullptr, length);
  if (room < bound) room = bound;
#endif
  return room;
}

size_t deflateBlock(const unsigned char *source, size_t length, unsigned char *destination, size_t room,
                    const char *function) {
  DeflateSettings chosen = settings;
#ifdef SCANBINDER_HAVE_LIBDEFLATE
  if (chosen.engine == DeflateEngine::libdeflate)
    return libdeflate_block(source, length, destination, room, chosen.level < 0 ? 6 : chosen.level, function);
#endif
  return zlib_block(source, length, destination, room, chosen.level < 0 ? Z_DEFAULT_COMPRESSION : chosen.level,
                    function);
}

z_stream *threadInflater(const char *context) {
  ZlibInflater &inflater = zlib_inflater;
  if (!inflater.ready) {
    inflater.stream = z_stream{};
    if (inflateInit(&inflater.stream) != Z_OK)
      gen_fatal_message("Memory allocation (inflateInit) failure.\n%s\n", context);
    inflater.ready = true;
  } else if (inflateReset(&inflater.stream) != Z_OK) {
    gen_fatal_message("Memory allocation (inflateInit) failure.\n%s\n", context);
  }
  return &inflater.stream;
}
