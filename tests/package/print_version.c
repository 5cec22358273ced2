/*
 * Prints the package version, the version records of two libraries and then how many threads the
 * process has, counted in /proc/self/task.
 */
#include <dirent.h>
#include <korvane_nimbrel_front.h>
#include <stdio.h>

static int CountThreads(void) {
  DIR* tasks = opendir("/proc/self/task");
  int count = 0;
  /* Adds 1 for a thread's directory and 0 for the . and .. entries. */
  for (struct dirent* entry; (entry = readdir(tasks)) != NULL;) count += entry->d_name[0] != '.';
  closedir(tasks);
  return count;
}

static void Print(const VersionRecord* v) {
  printf("%d.%d.%d.%d %s %s\n", (int)v->major, (int)v->minor, (int)v->codeBase, (int)v->build,
         v->version, v->date);
}

int main(void) {
  printf("package %s\n", PACKAGE_VERSION); /* As the build system found it. */
  Print(ZEB_PXDM_GetVersion_Front());
  Print(ZEB_PXBK_GetVersion_Front());
  printf("threads: %d\n", CountThreads());
  return 0;
}
