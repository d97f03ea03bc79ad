#pragma once

// Not part of the kit's API: the process outside a scanner's PID namespace, between the scanner
// and its parent.
//
// The parent may send it several requests at once: it hands the scanner one at a time, the next
// only once the scanner's verdict on the one before has come, so a plugin never sees a request
// other than its own while it runs, and the parent need not be there for each file. What the
// scanner says goes to the parent byte for byte, and the parent judges it as if it came from
// the scanner itself. Withdrawals the parent sends take requests out of the queue here. Once
// the scanner said something that is not its verdict on the request it holds, or a verdict
// marked Last, it is given nothing more.

#include <sys/types.h>

// Relays between HostFd (the parent's socket) and ScannerFd (this end of the scanner's socket)
// until the process Scanner, a child of this one, has ended, and passes on what it wrote before
// its end. Returns its wait status.
int RelayScanner(int HostFd, int ScannerFd, pid_t Scanner);
