// SPDX-License-Identifier: MIT
// signals.h - no temporary file left behind when imgtool is stopped.
//
// SIGINT, SIGTERM, SIGHUP and SIGQUIT remove every named temporary output
// the tool is writing (outputs are unnamed until committed where the file
// system allows, and those need no removing), then end the process by the
// same signal, so that the shell sees the usual status. SIGXFSZ is ignored: a write over the file
// size limit then fails with EFBIG and takes the ordinary failure path,
// which removes the temporary file as any failure does. Outputs already
// renamed into place are not temporary and stay.
#ifndef IMGTOOL_SIGNALS_H
#define IMGTOOL_SIGNALS_H

namespace imgtool {

// Once, at the start.
void InstallSignalHandlers();

// Once, before the first output is created: a slot for each temporary file
// that may exist at one time, that is one for each output written at once
// (one for a single conversion, one a job in a batch).
void ReserveTemporarySlots(int count);

// A temporary file the handlers must remove; its path is copied into a
// slot the handler reads without allocating. The token names the slot for
// ForgetTemporaryFile; NO_TEMPORARY_SLOT when every slot is taken, which
// the slots reserved for the outputs written at once never are (the file
// would then only be removed by the ordinary paths).
constexpr int NO_TEMPORARY_SLOT = -1;
int RememberTemporaryFile(const char* path);
void ForgetTemporaryFile(int slot);

}  // namespace imgtool

#endif  // IMGTOOL_SIGNALS_H
