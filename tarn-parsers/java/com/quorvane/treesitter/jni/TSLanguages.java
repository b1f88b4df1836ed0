package com.quorvane.treesitter.jni;

/** The addresses of the library's static language records, for TreeSitter.parserSetLanguage. */
public final class TSLanguages {
  private TSLanguages() {}

  public static native long tarn();

  public static native long toml();

  public static native long hcl();

  public static native long bigquery();

  /** The Redshift-family SQL grammar, redshift build. */
  public static native long redshift();

  /** The Redshift-family SQL grammar, postgres build. */
  public static native long postgres();

  /** The Redshift-family SQL grammar, snowflake build. */
  public static native long snowflake();
}
