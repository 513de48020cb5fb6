// vkrcard's exit statuses, one meaning each, as the help and the README
// list them.
#pragma once

#define VKRCARD_EXIT_OK           0  // success
#define VKRCARD_EXIT_DIFFERS      1  // flash content differs from the file
#define VKRCARD_EXIT_USAGE        2  // command-line error, or the help
#define VKRCARD_EXIT_FAILED       3  // card, flash or file failure
#define VKRCARD_EXIT_REFUSED      4  // refused by a safety check
#define VKRCARD_EXIT_INTERRUPTED  5  // interrupted
