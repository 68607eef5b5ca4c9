/* SPDX-License-Identifier: MIT */
/* colour_choice.h - which IMG file an image becomes, by the colours its
 * pixels show, chosen as imgtool chooses (host/tool/convert/
 * colour_survey.cpp; the two must change together, and the page's tests
 * hold them to the same files): black and white alone make a 1-plane
 * basic file; up to 256 colours an XIMG file with the image's own palette
 * (1 plane for 2 colours, 4 for up to 16, 8 for up to 256), the most
 * common colour first and ties by value; grey of more than 16 levels 8
 * planes with a palette of the 256 greys (a pixel its grey value); more
 * colours 24-bit XIMG. */
#ifndef GEMIMG_WEB_COLOUR_CHOICE_H
#define GEMIMG_WEB_COLOUR_CHOICE_H

#include <stdint.h>

#include "gemimg.h"

enum { CHOICE_PALETTE_COLOURS = 256, CHOICE_SLOTS = 2 * CHOICE_PALETTE_COLOURS };

typedef enum choice_layout {
  CHOICE_BILEVEL,     /* 1-plane basic: a 1 bit black ink */
  CHOICE_PALETTE,     /* XIMG with the image's own colours */
  CHOICE_GREY,        /* XIMG, 8 planes, a palette of the 256 greys */
  CHOICE_TRUE_COLOUR, /* XIMG, 24-bit */
} choice_layout;

typedef struct colour_choice {
  choice_layout layout;
  gemimg_kind kind;
  uint32_t planes;
  gemimg_rgb palette[CHOICE_PALETTE_COLOURS];
  uint32_t palette_count;
  /* CHOICE_PALETTE: a colour's index in the palette, by an open-addressed
   * table of 0xRRGGBB keys. */
  uint32_t keys[CHOICE_SLOTS];
  uint8_t indices[CHOICE_SLOTS];
} colour_choice;

/* Makes width x height RGBA pixels opaque over white paper (in place, as
 * imgtool reads a transparent PNG) and chooses: NULL when no memory was
 * left. */
colour_choice* choose_colours(uint8_t* rgba, uint32_t width, uint32_t height);
void free_colour_choice(colour_choice* choice);

/* A row of width opaque RGBA pixels as the encoder's line for the layout
 * chosen. */
void make_choice_line(const colour_choice* choice, const uint8_t* rgba, uint32_t width, uint8_t* line);

#endif /* GEMIMG_WEB_COLOUR_CHOICE_H */
