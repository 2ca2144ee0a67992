// Starts a program and watches the X screen every 20 ms from its exec:
// prints when the screen first changed and when it last changed before
// staying still for the settle time. What a user sees, whatever program it
// is, so that ours and its peers are timed the same way.
//
//   screen_watch SETTLE_MS TIMEOUT_MS KEEP FINAL_PPM -- PROGRAM ARGS...
//
// KEEP 1 leaves the program running (its process group id is printed),
// 0 ends its process group. FINAL_PPM ("-" for none) receives the settled
// screen. Output, one line: "pid P first F settled S shown W changes N"
// (ms from the fork; -1 when nothing changed): the first change, the last
// one, and the last one wider than a scroll bar. With SCREEN_WATCH_FRAMES
// naming a folder, every changed screen is written there as a PPM file.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static uint64_t hash(const unsigned char* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  const uint64_t* w = (const uint64_t*)p;
  for (size_t i = 0; i < n / 8; i++) h = (h ^ w[i]) * 1099511628211ull;
  return h;
}

// A change no wider than this is a scroll bar's thumb: a document's other
// pages laid out below the first one, or the overlay bars of two nested
// scroll boxes fading out together (25 px apart from edge to edge).
#define SCROLLBAR_WIDTH 40

// Width of the box around the pixels that differ between two screens.
static int changed_width(const unsigned char* a, const unsigned char* b, int stride, int width, int height) {
  int left = width, right = -1;
  for (int y = 0; y < height; y++) {
    const uint32_t* pa = (const uint32_t*)(a + (size_t)y * stride);
    const uint32_t* pb = (const uint32_t*)(b + (size_t)y * stride);
    if (memcmp(pa, pb, (size_t)width * 4) == 0) continue;
    for (int x = 0; x < left; x++) {
      if (pa[x] != pb[x]) {
        left = x;
        break;
      }
    }
    for (int x = width - 1; x > right; x--) {
      if (pa[x] != pb[x]) {
        right = x;
        break;
      }
    }
  }
  return right < left ? 0 : right - left + 1;
}

static void write_ppm(const char* path, XImage* img) {
  FILE* f = fopen(path, "wb");
  if (!f) return;
  fprintf(f, "P6\n%d %d\n255\n", img->width, img->height);
  for (int y = 0; y < img->height; y++) {
    for (int x = 0; x < img->width; x++) {
      unsigned long px = XGetPixel(img, x, y);
      unsigned char rgb[3] = {(px >> 16) & 255, (px >> 8) & 255, px & 255};
      fwrite(rgb, 1, 3, f);
    }
  }
  fclose(f);
}

int main(int argc, char** argv) {
  if (argc < 7 || strcmp(argv[5], "--") != 0) {
    fprintf(stderr, "usage: screen_watch SETTLE_MS TIMEOUT_MS KEEP FINAL_PPM -- PROGRAM ARGS...\n");
    return 2;
  }
  const double settle = atof(argv[1]);
  const double timeout = atof(argv[2]);
  const int keep = atoi(argv[3]);
  const char* ppm = argv[4];
  // For looking into a start: every changed screen, named by its time.
  const char* frames = getenv("SCREEN_WATCH_FRAMES");
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "cannot open display\n");
    return 2;
  }
  const int screen = DefaultScreen(dpy);
  Window root = RootWindow(dpy, screen);
  const int width = DisplayWidth(dpy, screen), height = DisplayHeight(dpy, screen);
  XShmSegmentInfo shm;
  XImage* img = XShmCreateImage(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen), ZPixmap, NULL, &shm,
                                width, height);
  shm.shmid = shmget(IPC_PRIVATE, (size_t)img->bytes_per_line * img->height, IPC_CREAT | 0600);
  shm.shmaddr = img->data = shmat(shm.shmid, NULL, 0);
  shm.readOnly = False;
  XShmAttach(dpy, &shm);
  shmctl(shm.shmid, IPC_RMID, NULL);
  const size_t bytes = (size_t)img->bytes_per_line * img->height;

  XShmGetImage(dpy, root, img, 0, 0, AllPlanes);
  uint64_t last = hash((unsigned char*)img->data, bytes);
  unsigned char* before = malloc(bytes);
  memcpy(before, img->data, bytes);

  const double t0 = now_ms();
  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    // Our output is the one line; the program's would hold the pipe open.
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execvp(argv[6], argv + 6);
    _exit(127);
  }
  setpgid(child, child);
  double first = -1, changed = -1, shown = -1, next = t0;
  int changes = 0;
  for (;;) {
    next += 20;
    double wait = next - now_ms();
    if (wait > 0) usleep((useconds_t)(wait * 1000));
    const double t = now_ms() - t0;
    XShmGetImage(dpy, root, img, 0, 0, AllPlanes);
    uint64_t h = hash((unsigned char*)img->data, bytes);
    if (h != last) {
      last = h;
      changes++;
      if (frames) {
        char path[4096];
        snprintf(path, sizeof path, "%s/%05.0f.ppm", frames, t);
        write_ppm(path, img);
      }
      changed = t;
      if (first < 0) first = t;
      if (changed_width(before, (unsigned char*)img->data, img->bytes_per_line, width, height) > SCROLLBAR_WIDTH) shown = t;
      memcpy(before, img->data, bytes);
    }
    if (changed >= 0 && t - changed >= settle) break;
    if (t >= timeout) break;
    waitpid(-child, NULL, WNOHANG);  // reap whatever of the group has ended
  }
  if (strcmp(ppm, "-") != 0) write_ppm(ppm, img);
  printf("pid %d first %.0f settled %.0f shown %.0f changes %d\n", (int)child, first, changed, shown, changes);
  fflush(stdout);
  if (!keep) {
    kill(-child, SIGTERM);
    for (int i = 0; i < 100 && waitpid(child, NULL, WNOHANG) == 0; i++) usleep(20000);
    kill(-child, SIGKILL);
    waitpid(child, NULL, 0);
  }
  XShmDetach(dpy, &shm);
  shmdt(shm.shmaddr);
  free(before);
  XCloseDisplay(dpy);
  return 0;
}
