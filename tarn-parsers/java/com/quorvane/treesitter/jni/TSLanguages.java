package com.quorvane.treesitter.jni;

/** The addresses of the library's static language records, for TreeSitter.parserSetLanguage. */
public final class TSLanguages {
  private TSLanguages() {}

  public static native long tarn();

  public static native long toml();

  public static native long hcl();

  public static native long bigquery();
}
