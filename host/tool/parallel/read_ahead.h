// SPDX-License-Identifier: MIT
// read_ahead.h - a BilevelSource whose rows are read on the work pool a
// slice of rows ahead of the caller, so that decoding the input (a PNG's
// inflate) runs beside the filter's coding of the rows already read, and
// beside the test of their pixels.
// A few slices are held at once, whatever the height.
#ifndef IMGTOOL_READ_AHEAD_H
#define IMGTOOL_READ_AHEAD_H

#include <memory>

#include "convert/image.h"
#include "parallel/work_pool.h"

namespace imgtool {

// The source's stored rows (ReadStoredRow) are read on a pool thread, one
// slice after another and in order, never on two threads at once, and
// made 1-bit rows (ConvertRow) on the caller's thread. The caller waits
// for slices without running the pool's tasks itself (or it would take
// the reads over and read nothing ahead), so the pool should have a
// thread of its own free for them: one that runs nothing else, such as
// one conversion's. A pool left without threads still works: the caller
// then reads the slices itself as it waits for them (WorkPool::WaitUntil).
// The pool must outlive the result.
std::unique_ptr<BilevelSource> MakeReadAheadSource(std::unique_ptr<BilevelSource> source, WorkPool* pool);

}  // namespace imgtool

#endif  // IMGTOOL_READ_AHEAD_H
