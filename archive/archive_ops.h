#pragma once

// The operations behind `zorv pack`, `unpack` (and `decompress` of a .zorv), `verify` and
// `info` on the single-file form (format: docs/FORMAT.md). Each runs to its end over a
// CFileSystem and reports through an outcome and a message that names the file or member and the
// sector or byte range; none prints anything.
//
// Usage (the command line, for each FILE named):
//   PackOptions options; options.best = ...; options.protect = ids of every file named;
//   PackReport report;
//   ArchiveResult r = Pack(fs, "game.cue", options, progress, report); // game.zorv
//   r = Unpack(fs, "game.zorv", UnpackOptions{force, protect}, progress, written);
//   (the window unpacks and packs in steps, through CUnpacker and CPackJob)
//   r = Verify(fs, "game.zorv", progress, members);       // CatalogueLine(member) per member
//   r = Describe(fs, "game.zorv", description);           // no decompression
// `progress(done, total)` is called between extents with bytes of members; returning false
// abandons the operation (ArchiveOutcome::Abandoned), which leaves no temporary file.
//
// What is packed: `NAME.cue` stores the cue sheet and every file its FILE lines name (plain
// names in the cue's folder); `NAME.mode` stores the image the pair rebuilds, read through the
// pair without rebuilding it on disk; anything else is one image. Images of 2352-byte sectors go
// through the pair's encoder; other files are stored as bytes. The archive is NAME.zorv beside
// the input, NAME being the input's name (the image's, for a pair) without its last extension.
// Outputs are written under temporary names and committed without replacing unless asked.

#include "archive/pack.h"
#include "archive/pack_job.h"
#include "archive/unpacker.h"
#include "archive/verify.h"
