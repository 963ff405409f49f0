#pragma once

namespace trovix {

// Opens /dev/null (for reading and writing) onto each of descriptors 0, 1 and
// 2 that is closed, leaving open ones as they are. A program started with one
// of them closed (`trovix 2>&-`, a parent that closed its descriptors first)
// would otherwise hand it to the first file, socket or device it opens: the
// log's lines would go into the X connection or a take's file, and a read
// meant for standard input would come from there.
//
// The application calls it first thing in main, before anything opens a file
// or starts a thread.
void openClosedStandardDescriptors();

}  // namespace trovix
