// Keyboard tables: the compose key's character pairs and the Cyrillic
// keyboard layout.
#pragma once

// The character composed from two typed characters, or -1. Either order
// matches, and so do upper-cased letters.
int compose_pair(int first, int second);
// The character of a US-layout key in the Cyrillic layout; keys the layout
// does not change give the character back.
int cyrillic_key(int ch);
