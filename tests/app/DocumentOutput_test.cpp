#include "DocumentOutput.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

std::string ReadAll(int fd) {
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
  close(fd);
  return text;
}

// The reservation moves the process's own descriptors, so it runs in a child whose standard
// output and error are pipes of the test's.
struct ChildOutput {
  std::string out;
  std::string err;
};

template <typename Body>
ChildOutput RunInChild(Body body) {
  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    close(out[0]), close(out[1]), close(err[0]), close(err[1]);
    body();
    fflush(nullptr);
    _exit(0);
  }
  close(out[1]);
  close(err[1]);
  ChildOutput output{ReadAll(out[0]), ReadAll(err[0])};
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return output;
}

TEST(DocumentOutput, OnceReservedOnlyTheDocumentReachesStandardOutput) {
  const ChildOutput output = RunInChild([] {
    setvbuf(stdout, nullptr, _IONBF, 0);  // as the program has it
    DocumentOutput document;
    document.Reserve();
    // As the layers below print their own lines, straight to standard output.
    printf("error release -4\n");
    fputs("a line\n", stderr);
    document.Write("{\"status\":0}\n");
  });
  EXPECT_EQ(output.out, "{\"status\":0}\n");
  EXPECT_EQ(output.err, "error release -4\na line\n");
}

TEST(DocumentOutput, UnreservedTheDocumentGoesToStandardOutputAsItIs) {
  const ChildOutput output = RunInChild([] {
    DocumentOutput document;
    printf("before\n");
    document.Write("{}\n");
  });
  EXPECT_EQ(output.out, "before\n{}\n");
  EXPECT_EQ(output.err, "");
}

}  // namespace
