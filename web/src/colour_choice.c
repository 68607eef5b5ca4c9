/* SPDX-License-Identifier: MIT */
/* colour_choice.c - counting an image's colours and choosing its layout,
 * as imgtool does (host/tool/convert/colour_survey.cpp). */
#include "colour_choice.h"

#include <stdbool.h>
#include <stdlib.h>
#include <string.h>

enum { RGBA_BYTES = 4, CHANNEL_MAX = 255 };
enum { ONE_PLANE_COLOURS = 2, FOUR_PLANE_COLOURS = 16 };
enum { PLANES_ONE = 1, PLANES_FOUR = 4, PLANES_EIGHT = 8, PLANES_TRUE_COLOUR = 24 };

#define NO_COLOUR 0xFFFFFFFFu /* no pixel's colour: colours are 0xRRGGBB */
#define WHITE 0xFFFFFFu
#define BLACK 0x000000u
#define HASH_MULTIPLIER 2654435761u /* Knuth's multiplicative hash */
/* The two must change together: 1 << 9 is 512, so the top 9 bits of a hash reach every slot and
   none past the table. */
#define SLOT_BITS 9                 /* log2 of CHOICE_SLOTS */

/* Alpha is left out, so pixels must be opaque before their colours are compared or looked up. */
static uint32_t packed_colour(const uint8_t* rgba) {
  return (uint32_t)rgba[0] << 16 | (uint32_t)rgba[1] << 8 | rgba[2];
}

static uint8_t red_of(uint32_t colour) { return (uint8_t)(colour >> 16); }
static uint8_t green_of(uint32_t colour) { return (uint8_t)(colour >> 8); }
static uint8_t blue_of(uint32_t colour) { return (uint8_t)colour; }

/* A transparent pixel shows the paper, as imgtool composes a PNG's alpha. */
static uint8_t over_white(uint8_t channel, uint8_t alpha) {
  /* Adding half of CHANNEL_MAX rounds to the nearest value instead of down. Black at alpha 128
     gives (0 + 255 * 127 + 127) / 255 = 127; at alpha 0 any channel gives 255, white. */
  return (uint8_t)((channel * alpha + CHANNEL_MAX * (CHANNEL_MAX - alpha) + CHANNEL_MAX / 2) / CHANNEL_MAX);
}

static void make_opaque(uint8_t* rgba, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, rgba += RGBA_BYTES) {
    const uint8_t alpha = rgba[3];
    if (alpha == CHANNEL_MAX) continue;
    for (int channel = 0; channel < 3; ++channel) rgba[channel] = over_white(rgba[channel], alpha);
    /* Composed once, a pixel is skipped from now on: a second pass would not lighten it again. */
    rgba[3] = CHANNEL_MAX;
  }
}

/* ---- the table of colours met ------------------------------------------------------ */

static size_t slot_of(const uint32_t* keys, uint32_t colour) {
  /* The product wraps at 32 bits and its top 9 bits pick the first slot: colour 1 starts at slot
     316. From there the search steps on, round the table's end, to the colour itself or a free
     slot. It ends because at most 256 of the 512 slots are ever filled. */
  size_t slot = (uint32_t)(colour * HASH_MULTIPLIER) >> (32 - SLOT_BITS);
  while (keys[slot] != NO_COLOUR && keys[slot] != colour) slot = (slot + 1) % CHOICE_SLOTS;
  return slot;
}

typedef struct colour_count {
  uint32_t colour;
  uint64_t pixels;
} colour_count;

typedef struct survey {
  uint32_t keys[CHOICE_SLOTS];
  uint8_t indices[CHOICE_SLOTS];
  colour_count found[CHOICE_PALETTE_COLOURS]; /* in the order met */
  uint32_t count;
} survey;

/* The colour's index in the order met; -1 when it is new and a palette's
 * worth is already held. */
static int add_colour(survey* colours, uint32_t colour) {
  const size_t slot = slot_of(colours->keys, colour);
  if (colours->keys[slot] == colour) return colours->indices[slot];
  /* Tested after the lookup, so that a full table still answers for the colours it holds; only a
     257th distinct colour fails. */
  if (colours->count == CHOICE_PALETTE_COLOURS) return -1;
  colours->keys[slot] = colour;
  /* The count is at most 255 here, so the index fits a byte. */
  colours->indices[slot] = (uint8_t)colours->count;
  /* The count starts at 0 because count_colours adds the pixel itself, for new and known colours
     alike. */
  colours->found[colours->count] = (colour_count){colour, 0};
  return (int)colours->count++;
}

/* Counts every pixel's colour: false when there are more than a palette
 * holds. Pixels mostly repeat the one before: those need no lookup. */
static bool count_colours(survey* colours, const uint8_t* rgba, size_t pixels) {
  /* The survey comes from malloc, and slot_of needs free slots marked before its first search. The
     other arrays are written before they are read. */
  for (size_t slot = 0; slot < CHOICE_SLOTS; ++slot) colours->keys[slot] = NO_COLOUR;
  colours->count = 0;
  /* Equal to no pixel's colour, so the first pixel always goes through add_colour and sets index. */
  uint32_t previous = NO_COLOUR;
  int index = 0;
  for (size_t i = 0; i < pixels; ++i, rgba += RGBA_BYTES) {
    const uint32_t colour = packed_colour(rgba);
    if (colour != previous) {
      index = add_colour(colours, colour);
      if (index < 0) return false;
      previous = colour;
    }
    ++colours->found[index].pixels;
  }
  return true;
}

/* The most common colour first (the paper, as a rule: its pixels are 0 in
 * every plane, which codes to the fewest records), ties by value, so that
 * the order depends on the image alone. */
static int by_frequency(const void* a, const void* b) {
  const colour_count* left = a;
  const colour_count* right = b;
  /* Compared, not subtracted: a difference of 64-bit counts need not fit the int returned. */
  if (left->pixels != right->pixels) return left->pixels > right->pixels ? -1 : 1;
  return left->colour < right->colour ? -1 : left->colour > right->colour;
}

/* ---- the choice ---------------------------------------------------------------------- */

static bool all_black_or_white(const survey* colours) {
  /* An image without pixels has no colours and passes too, so it becomes bilevel. */
  for (uint32_t i = 0; i < colours->count; ++i)
    if (colours->found[i].colour != BLACK && colours->found[i].colour != WHITE) return false;
  return true;
}

static bool all_grey(const survey* colours) {
  for (uint32_t i = 0; i < colours->count; ++i) {
    const uint32_t colour = colours->found[i].colour;
    if (red_of(colour) != green_of(colour) || green_of(colour) != blue_of(colour)) return false;
  }
  return true;
}

/* Sorting moves the colours away from the indices the survey gave them, so a fresh table is built
   for the choice. With 90 white pixels and 10 red, white becomes index 0 and red 1, whichever was
   met first. */
static void use_palette(colour_choice* choice, survey* colours) {
  qsort(colours->found, colours->count, sizeof colours->found[0], by_frequency);
  for (size_t slot = 0; slot < CHOICE_SLOTS; ++slot) choice->keys[slot] = NO_COLOUR;
  for (uint32_t i = 0; i < colours->count; ++i) {
    const uint32_t colour = colours->found[i].colour;
    const size_t slot = slot_of(choice->keys, colour);
    choice->keys[slot] = colour;
    choice->indices[slot] = (uint8_t)i;
    choice->palette[i] = (gemimg_rgb){red_of(colour), green_of(colour), blue_of(colour)};
  }
  choice->palette_count = colours->count;
}

/* Each entry's index is its grey value, so make_choice_line needs no lookup and the key table
   stays unused. */
static void use_greys(colour_choice* choice) {
  for (uint32_t grey = 0; grey < CHOICE_PALETTE_COLOURS; ++grey)
    choice->palette[grey] = (gemimg_rgb){(uint8_t)grey, (uint8_t)grey, (uint8_t)grey};
  choice->palette_count = CHOICE_PALETTE_COLOURS;
}

/* The layout for colours that fit a palette. */
static void choose_for_colours(colour_choice* choice, survey* colours) {
  /* The whole struct is assigned, which leaves palette_count 0, and web_encode then passes no
     palette. */
  if (all_black_or_white(colours)) {
    *choice = (colour_choice){.layout = CHOICE_BILEVEL, .kind = GEMIMG_KIND_BASIC, .planes = PLANES_ONE};
    return;
  }
  choice->kind = GEMIMG_KIND_XIMG_PALETTE;
  choice->layout = CHOICE_PALETTE;
  if (colours->count <= ONE_PLANE_COLOURS) {
    choice->planes = PLANES_ONE;
  } else if (colours->count <= FOUR_PLANE_COLOURS) {
    choice->planes = PLANES_FOUR;
  } else {
    choice->planes = PLANES_EIGHT;
    /* Asked only above 16 colours: an image of 3 greys keeps its own palette in 4 planes, which is
       smaller than 8. */
    if (all_grey(colours)) choice->layout = CHOICE_GREY;
  }
  if (choice->layout == CHOICE_GREY)
    use_greys(choice);
  else
    use_palette(choice, colours);
}

colour_choice* choose_colours(uint8_t* rgba, uint32_t width, uint32_t height) {
  colour_choice* choice = calloc(1, sizeof *choice);
  survey* colours = malloc(sizeof *colours);
  if (choice == NULL || colours == NULL) {
    free(choice);
    free(colours);
    return NULL;
  }
  const size_t pixels = (size_t)width * height;
  /* Must come before the count, which ignores alpha. The lines are later made from this same
     buffer, so they hold exactly the colours counted. */
  make_opaque(rgba, pixels);
  if (count_colours(colours, rgba, pixels))
    choose_for_colours(choice, colours);
  else
    *choice = (colour_choice){
        .layout = CHOICE_TRUE_COLOUR, .kind = GEMIMG_KIND_XIMG_TRUE_COLOUR, .planes = PLANES_TRUE_COLOUR};
  free(colours);
  return choice;
}

void free_colour_choice(colour_choice* choice) { free(choice); }

/* ---- lines ----------------------------------------------------------------------------- */

static void bilevel_line(const uint8_t* rgba, uint32_t width, uint8_t* line) {
  /* Rounded up to whole bytes: 10 pixels take 2. The loop only sets bits, so white pixels and the
     padding rely on this clearing. */
  memset(line, 0, (width + 7) / 8);
  for (uint32_t x = 0; x < width; ++x, rgba += RGBA_BYTES)
    if (rgba[0] == 0) line[x / 8] |= (uint8_t)(0x80u >> (x % 8)); /* black ink */
}

static void palette_line(const colour_choice* choice, const uint8_t* rgba, uint32_t width, uint8_t* line) {
  uint32_t previous = NO_COLOUR;
  uint8_t index = 0;
  for (uint32_t x = 0; x < width; ++x, rgba += RGBA_BYTES) {
    const uint32_t colour = packed_colour(rgba);
    /* The colour is always found if the row comes from the pixels choose_colours surveyed. A
       repeated colour keeps the index of the pixel before. */
    if (colour != previous) index = choice->indices[slot_of(choice->keys, colour)];
    previous = colour;
    line[x] = index;
  }
}

/* The line must have room for the layout: (width + 7) / 8 bytes for bilevel, width for palette or
   grey, 3 * width for true colour. */
void make_choice_line(const colour_choice* choice, const uint8_t* rgba, uint32_t width, uint8_t* line) {
  switch (choice->layout) {
    case CHOICE_BILEVEL:
      bilevel_line(rgba, width, line);
      break;
    case CHOICE_PALETTE:
      palette_line(choice, rgba, width, line);
      break;
    case CHOICE_GREY: /* its red is its grey */
      for (uint32_t x = 0; x < width; ++x) line[x] = rgba[RGBA_BYTES * x];
      break;
    case CHOICE_TRUE_COLOUR:
      for (uint32_t x = 0; x < width; ++x, rgba += RGBA_BYTES, line += 3) memcpy(line, rgba, 3);
      break;
  }
}
