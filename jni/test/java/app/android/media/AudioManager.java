package android.media;

/** Desktop stand-in of the platform class, for the audio package's JVM tests. */
public class AudioManager {}
