package com.quorvane.treesitter.jni;

/** Loading libtarn against host classes that do not match fails the load cleanly. */
public final class MismatchTest {
  public static void main(String[] args) {
    try {
      System.load(args[0]);
    } catch (UnsatisfiedLinkError expected) {
      System.out.println("load refused: " + expected.getMessage());
      return;
    }
    System.out.println("the load succeeded against a TSNode without a tree field");
    System.exit(1);
  }
}
