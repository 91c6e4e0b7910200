/*
 * Starts the host through zc::run and exits with its result.
 */
#include "app/startup.h"

int main(int argc, char** argv) { return zc::run(argc, argv, zc::embedded_assets()); }
