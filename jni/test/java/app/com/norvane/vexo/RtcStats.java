package com.norvane.vexo;

import java.util.Arrays;

/**
 * Call statistics. This test class has no setGatewayRtt, as an older
 * application's class may lack it: the natives must still fill the rest.
 */
public class RtcStats {
  public int appCpu, systemCpu, upLoss, downLoss, rtt, gatewayRtt = -99;
  public long sentBytes, receivedBytes;
  /** What localStats holds until the natives set it. */
  public static final RtcLocalStats[] UNSET_LOCAL = new RtcLocalStats[0];
  public RtcLocalStats[] localStats = UNSET_LOCAL;
  public RtcRemoteStats[] remoteStats = new RtcRemoteStats[0];

  public void setAppCpu(int v) { appCpu = v; }
  public void setSystemCpu(int v) { systemCpu = v; }
  public void setUpLoss(int v) { upLoss = v; }
  public void setDownLoss(int v) { downLoss = v; }
  public void setRtt(int v) { rtt = v; }
  public void setSentBytes(long v) { sentBytes = v; }
  public void setReceivedBytes(long v) { receivedBytes = v; }
  public void setLocalStats(RtcLocalStats[] v) { localStats = v; }
  public void setRemoteStats(RtcRemoteStats[] v) { remoteStats = v; }

  @Override
  public String toString() {
    return "stats{" + appCpu + "," + systemCpu + "," + upLoss + "," + downLoss + "," + rtt + ","
        + gatewayRtt + "," + sentBytes + "," + receivedBytes + ",local=" + Arrays.toString(localStats)
        + ",remote=" + Arrays.toString(remoteStats) + "}";
  }
}
