// SPDX-License-Identifier: MIT
// img_bytes.h - builders of IMG file bytes for tests: the header builders
// (HeaderFields, PutWord, MakeHeader, MakeImg) and the record writers of
// support/img_writer.h, which the samples, benchmarks and fuzz seeds share.
#ifndef TESTS_IMG_BYTES_H
#define TESTS_IMG_BYTES_H

#include "support/img_writer.h"

#endif  // TESTS_IMG_BYTES_H
