namespace tarvel::internal { void keep_library_nonempty() {} }
