namespace vesk_internal { void keep_library_nonempty() {} }
