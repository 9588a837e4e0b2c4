#include "common/std_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/inherited_fds.h"

namespace {

// Bit fd set when descriptor fd was closed at the start.
int closed_at_start = 0;

bool descriptor_is_open(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Writes text on descriptor 2 as it is, without stdio (which may not be
// set up on a descriptor that was closed).
void say(const char *text) {
  if (!descriptor_is_open(2)) return;
  size_t left = strlen(text);
  while (left > 0) {
    const ssize_t n = write(2, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

void std_streams_secure(void) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (descriptor_is_open(fd)) continue;
    closed_at_start |= 1 << fd;
    // open takes the lowest free descriptor, which is fd itself, since the
    // lower ones are open by now; dup2 makes sure of it all the same.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0) {
      const int error = errno;
      say("Could not open /dev/null in place of a closed standard stream: ");
      say(strerror(error));
      say("\n");
      _exit(1);
    }
    if (opened != fd) {
      if (dup2(opened, fd) < 0) _exit(1);
      close(opened);
    }
  }
  inherited_fds_note();
}

int std_stream_was_closed(int fd) {
  if (fd < 0 || fd > 2) return 0;
  return (closed_at_start >> fd) & 1;
}

const char *std_stream_name(int fd) {
  switch (fd) {
    case 0:
      return "standard input";
    case 1:
      return "standard output";
    default:
      return "standard error";
  }
}
