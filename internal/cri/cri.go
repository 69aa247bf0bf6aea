// SPDX-License-Identifier: Apache-2.0

// Package cri asks the container runtime, through the kubelet's runtime
// socket, for the process of a container: ContainerStatus with verbose
// info, whose "info" holds the PID. No cgroup is ever scanned for it.
package cri

import (
	"context"
	"encoding/json"
	"errors"
	"fmt"
	"strings"

	"google.golang.org/grpc"
	"google.golang.org/grpc/codes"
	"google.golang.org/grpc/credentials/insecure"
	"google.golang.org/grpc/status"
	runtimeapi "k8s.io/cri-api/pkg/apis/runtime/v1"
)

// ErrNotRunning says the container has no process: it ended, or the
// runtime does not know it.
var ErrNotRunning = errors.New("container is not running")

// Client is a connection to the runtime's CRI socket.
type Client struct {
	conn *grpc.ClientConn
	rt   runtimeapi.RuntimeServiceClient
}

// Dial connects to endpoint, "unix:///run/containerd/containerd.sock" or
// another runtime's socket. The connection is made on first use.
func Dial(endpoint string) (*Client, error) {
	if !strings.HasPrefix(endpoint, "unix://") {
		return nil, fmt.Errorf("runtime endpoint %q: only unix:// sockets", endpoint)
	}
	conn, err := grpc.NewClient(endpoint, grpc.WithTransportCredentials(insecure.NewCredentials()))
	if err != nil {
		return nil, fmt.Errorf("runtime endpoint %s: %w", endpoint, err)
	}
	return &Client{conn: conn, rt: runtimeapi.NewRuntimeServiceClient(conn)}, nil
}

// Close ends the connection.
func (c *Client) Close() error { return c.conn.Close() }

// SplitID returns the ID of "RUNTIME://ID" as the pod's status names a
// container: 64 hexadecimal digits, or an error.
func SplitID(containerID string) (string, error) {
	_, id, ok := strings.Cut(containerID, "://")
	if !ok || len(id) != 64 || strings.Trim(id, "0123456789abcdef") != "" {
		return "", fmt.Errorf("container ID %q is not RUNTIME:// and 64 hexadecimal digits", containerID)
	}
	return id, nil
}

// PID returns the host PID of the container's first process.
func (c *Client) PID(ctx context.Context, id string) (int, error) {
	resp, err := c.rt.ContainerStatus(ctx, &runtimeapi.ContainerStatusRequest{ContainerId: id, Verbose: true})
	if status.Code(err) == codes.NotFound {
		return 0, ErrNotRunning
	}
	if err != nil {
		return 0, fmt.Errorf("the runtime's status of container %s: %w", id, err)
	}
	if resp.GetStatus().GetState() != runtimeapi.ContainerState_CONTAINER_RUNNING {
		return 0, ErrNotRunning
	}
	return ParseInfo(resp.GetInfo()["info"])
}

// ParseInfo reads the PID from the verbose "info" of ContainerStatus.
func ParseInfo(info string) (int, error) {
	var v struct {
		PID int `json:"pid"`
	}
	if err := json.Unmarshal([]byte(info), &v); err != nil {
		return 0, fmt.Errorf("the runtime's info on the container: %w", err)
	}
	if v.PID <= 0 {
		return 0, ErrNotRunning
	}
	return v.PID, nil
}
