// SPDX-License-Identifier: MIT
/* gemimg2pnm - a GEM IMG file on standard input to a PGM (grey palette) or
 * a PPM on standard output, through libgemimg. Build it with
 *   cc gemimg2pnm.c $(pkg-config --cflags --libs gemimg) -o gemimg2pnm */
#include <gemimg.h>
#include <stdio.h>

typedef struct Picture {
  gemimg_info info;
  gemimg_rgb palette[256];
  int grey; /* every palette entry grey: a PGM */
} Picture;

static void Begin(gemimg_decoder* decoder, Picture* p) {
  uint32_t count = 0, i;
  gemimg_decoder_info(decoder, &p->info);
  gemimg_decoder_palette(decoder, p->palette, &count);
  for (p->grey = count > 0, i = 0; i < count; ++i)
    p->grey &= p->palette[i].red == p->palette[i].green && p->palette[i].green == p->palette[i].blue;
  printf("P%c\n%u %u\n255\n", p->grey ? '5' : '6', p->info.width, p->info.height);
}

static void PutLine(const Picture* p, const uint8_t* line) {
  uint32_t x, bits = p->info.bits_per_pixel;
  for (x = 0; x < p->info.width; ++x) {
    uint32_t v = bits == 1   ? line[x / 8] >> (7 - x % 8) & 1
                 : bits == 4 ? line[x / 2] >> (x % 2 ? 0 : 4) & 15
                             : line[x];
    const gemimg_rgb* colour = bits == 24 ? (const gemimg_rgb*)(line + 3 * x) : &p->palette[v];
    fwrite(colour, 1, p->grey ? 1 : 3, stdout); /* a grey's red is its value */
  }
}

int main(void) {
  static uint8_t piece[65536];
  Picture picture;
  gemimg_decoder* decoder;
  const uint8_t* at = piece;
  size_t left = 0, taken = 0;
  int ended = 0;
  gemimg_result r = gemimg_decoder_new(NULL, &decoder);
  while (r >= 0 && r != GEMIMG_DONE) {
    if (!ended && left == 0) ended = (left = fread(piece, 1, sizeof piece, stdin)) == 0, at = piece;
    if (ended) {
      r = gemimg_decoder_end(decoder); /* copies of a replicated last line, then the end */
    } else {
      r = gemimg_decoder_push(decoder, at, left, &taken);
      at += taken, left -= taken;
    }
    if (r == GEMIMG_HEADER) Begin(decoder, &picture);
    if (r == GEMIMG_LINE) {
      const uint8_t* line;
      uint32_t index;
      gemimg_decoder_line(decoder, &line, &index);
      PutLine(&picture, line);
    }
  }
  if (r < 0) fprintf(stderr, "gemimg2pnm: %s\n", gemimg_strerror(r));
  gemimg_decoder_free(decoder);
  return r == GEMIMG_DONE && fflush(stdout) == 0 ? 0 : 1;
}
