/*
 * Hands the whole program to app_main and returns its exit status.
 */
#include "app.hpp"

int main() { return app_main(); }
