# CMake generated Testfile for 
# Source directory: /work/main/src/core/domain
# Build directory: /work/main/build/src/core/domain
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
