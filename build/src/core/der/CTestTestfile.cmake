# CMake generated Testfile for 
# Source directory: /work/main/src/core/der
# Build directory: /work/main/build/src/core/der
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
