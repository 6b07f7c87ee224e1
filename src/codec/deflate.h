// The zlib streams of binary arrays, written and read: one compression state and one
// decompression state per thread, set up on first use and reset for every array, and the
// engine that compresses.
//
// A state kept by the thread takes its tables (some 256 KiB) from the allocator once; a
// reset state carries nothing from one array to the next, so the bytes of an array do not
// depend on the thread or on what the thread compressed before.
//
// Two engines write zlib streams: zlib (the default; its streams are those of compress()
// at the same level, byte for byte) and libdeflate, about three times as fast at
// the same size, whose bytes differ from zlib's. zlib's inflate reads both.
// libdeflate is optional at build time (SCANBINDER_HAVE_LIBDEFLATE).
#pragma once

#include <cstddef>
#include <string>
#include <zlib.h>

enum class DeflateEngine { zlib, libdeflate };

struct DeflateSettings {
  DeflateEngine engine = DeflateEngine::zlib;
  int level = -1;  // -1: the engine's default (6 for both)
};

// True when the engine was built in (zlib always is).
bool deflateEngineAvailable(DeflateEngine engine);
// The engine named by text ("zlib", "libdeflate"); false for any other text.
bool deflateEngineNamed(const char *text, DeflateEngine *engine);
// The levels the engine takes: zlib 0 to 9, libdeflate 0 to 12 (0 stores the bytes).
int deflateHighestLevel(DeflateEngine engine);

// The settings engine_text and level_text ask for (null or "" for either: its default),
// in *settings; false, with the reason in *problem (one line, no full stop), for an
// unknown engine, an engine not built in, or a level that is not a whole number within
// the engine's levels.
bool deflateSettingsFor(const char *engine_text, const char *level_text, DeflateSettings *settings,
                        std::string *problem);

// The settings every later compression uses, process-wide. Set them before any thread
// compresses (the jobs set them before their workers start).
// REQUIRES: the engine is available and the level is -1 or within its levels.
void setDeflateSettings(DeflateSettings settings);
DeflateSettings deflateSettings();

// Bytes of output room that any input of length bytes fits into, with either engine.
size_t deflateRoom(size_t length);

// The zlib stream of the length bytes at source, into destination (room bytes, at least
// deflateRoom(length)); returns the stream's length. A failure of the engine (it cannot
// set up its state) ends the run through the fatal path, naming function.
size_t deflateBlock(const unsigned char *source, size_t length, unsigned char *destination, size_t room,
                    const char *function);

// This thread's inflate state, reset and ready for a new stream (next_in, avail_in and
// the output are the caller's to set). It stays the thread's: never inflateEnd it. A
// state that cannot be set up ends the run through the fatal path: "Memory allocation
// (inflateInit) failure.\n" followed by context and a line feed.
z_stream *threadInflater(const char *context);
