/* launch RESULT [--stdin=FILE | --pipe-from=FILE] COMMAND [ARG...]

   Runs COMMAND with the launcher's standard output, error and environment, waits for it, and
   writes one line to the file RESULT: the wall-clock seconds from before COMMAND was started to
   the end of the wait, COMMAND's peak resident set size in KiB (the largest of it and of the
   processes it waited for), and its exit status (128 + N after signal N).  Exits 0 when it
   could run COMMAND, 2 otherwise.
     --stdin=FILE      COMMAND's standard input is FILE.
     --pipe-from=FILE  COMMAND reads a pipe that "cat FILE" writes; the seconds cover both.

   bench/run measures through this launcher because Linux gives a child the peak RSS of the
   process that forks it, across exec: a command that a Python script starts reports at least the
   script's own size.  The launcher itself is a few hundred KiB. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double Now(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

/* Starts argv with `input` (when not -1) as its standard input; the child closes `other`. */
static pid_t Start(char** argv, int input, int output, int other) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (input >= 0 && dup2(input, 0) < 0) _exit(126);
  if (output >= 0 && dup2(output, 1) < 0) _exit(126);
  if (other >= 0) close(other);
  execvp(argv[0], argv);
  perror(argv[0]);
  _exit(127);
}

static int ExitCode(int status) {
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fputs("usage: launch RESULT [--stdin=FILE | --pipe-from=FILE] COMMAND [ARG...]\n", stderr);
    return 2;
  }
  const char* result_path = argv[1];
  char** command = argv + 2;
  const char* stdin_path = NULL;
  const char* pipe_path = NULL;
  if (strncmp(*command, "--stdin=", 8) == 0)
    stdin_path = *command++ + 8;
  else if (strncmp(*command, "--pipe-from=", 12) == 0)
    pipe_path = *command++ + 12;
  if (*command == NULL) return 2;

  int input = -1;
  if (stdin_path != NULL && (input = open(stdin_path, O_RDONLY | O_CLOEXEC)) < 0) {
    perror(stdin_path);
    return 2;
  }
  int ends[2] = {-1, -1};
  if (pipe_path != NULL && pipe2(ends, O_CLOEXEC) != 0) return 2;

  double start = Now();
  pid_t writer = -1;
  if (pipe_path != NULL) {
    char* cat[] = {"cat", (char*)pipe_path, NULL};
    writer = Start(cat, -1, ends[1], ends[0]);
    close(ends[1]);
    input = ends[0];
  }
  pid_t pid = Start(command, input, -1, -1);
  int status;
  struct rusage usage;
  if (pid < 0 || (pipe_path != NULL && writer < 0) || wait4(pid, &status, 0, &usage) < 0) return 2;
  if (writer > 0) {
    int ignored;
    if (waitpid(writer, &ignored, 0) < 0) return 2;
  }
  double seconds = Now() - start;

  FILE* result = fopen(result_path, "w");
  if (result == NULL) return 2;
  fprintf(result, "%.6f %ld %d\n", seconds, usage.ru_maxrss, ExitCode(status));
  return fclose(result) == 0 ? 0 : 2;
}
